// Layout of the packed processor id: bits 22-31 `high`, 10-21 `middle`,
// 3-9 `low`; bits 0-2 are not carried.
#ifndef KARVEL_BOUNDARY_PROCESSORID_H
#define KARVEL_BOUNDARY_PROCESSORID_H

namespace Karvel {

struct ProcessorIdFields {
  int high = 0;
  int middle = 0;
  int low = 0;
};

ProcessorIdFields DecomposeProcessorId(int id);
int RebuildProcessorId(const ProcessorIdFields &fields);

} // namespace Karvel

#endif // KARVEL_BOUNDARY_PROCESSORID_H
