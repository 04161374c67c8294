// SPDX-License-Identifier: MIT
// The file paths an Ice configuration names relative to where it is read
// from. A tool given --config FILE or --connect runs the library on a copy
// in a private directory (ToolConfig.h), where a relative path no longer
// leads where the file's author meant: beside FILE.
#ifndef KARVEL_TOOLS_COMMON_CONFIGPATHS_H
#define KARVEL_TOOLS_COMMON_CONFIGPATHS_H

#include <Ice/Ice.h>

#include <string>

namespace KarvelTool {

/// Property lines that, appended to a copy of `properties` (read from a file
/// in `directory`), make each relative path in it absolute from
/// `directory`: IceSSL.DefaultDir, or, without one, IceSSL.CAs,
/// IceSSL.CertFile and IceSSL.KeyFile (which Ice reads from the default
/// directory when it is set), and Ice.LogFile. Later lines win in an Ice
/// property file. Empty when there is nothing to change.
std::string AbsolutePathLines(const Ice::PropertiesPtr &properties,
                              const std::string &directory);

} // namespace KarvelTool

#endif // KARVEL_TOOLS_COMMON_CONFIGPATHS_H
