// SPDX-License-Identifier: MIT
#include "Lab.h"

#include "TestSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace KarvelBench {

namespace {

std::string Defined(const char *path) { return path; }

std::string OpenSslConfig() {
  return std::string(KARVEL_SOURCE_DIR) + "/config/tls/openssl.txt";
}

// The commands of the TLS section of docs/deployment.md, with a short life.
void RunOpenSsl(const std::string &directory,
                std::vector<std::string> arguments) {
  // The list is taken by value, so putting the program in front leaves the caller's list alone.
  arguments.insert(arguments.begin(), Programs().openssl);
  const KarvelTest::ProgramResult made =
      KarvelTest::RunProgram(arguments, directory);
  if (made.status != 0)
    throw std::runtime_error("openssl failed: " + made.err);
}

// Works in two steps: a new P-256 key with a signing request, then a certificate signed by the CA.
// ca.pem and ca_key.pem must already exist in the directory, and each certificate of one CA needs
// its own serial.
void MakeSigned(const std::string &directory, const std::string &name,
                const std::string &subject, const std::string &extensions,
                int serial) {
  const std::string config = OpenSslConfig();
  RunOpenSsl(directory,
             {"req", "-new", "-config", config, "-newkey", "ec", "-pkeyopt",
              "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
              name + "_key.pem", "-out", name + ".csr", "-subj", subject});
  // The extensions are named at signing because openssl x509 does not take them over from the
  // request by default.
  RunOpenSsl(directory,
             {"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey",
              "ca_key.pem", "-set_serial", std::to_string(serial), "-days", "2",
              "-extfile", config, "-extensions", extensions, "-out",
              name + ".pem"});
}

// Takes ownership of the peer and hands it back once a line contains the ready text, at whatever
// position. The lines up to that one are consumed, so callers cannot read them again. Each line
// may take 60 seconds; on silence or end of output the throw destroys the peer, and the message
// carries the last line read.
std::unique_ptr<Peer> Started(std::unique_ptr<Peer> peer,
                              const std::string &ready,
                              const std::string &what) {
  std::string line;
  while (peer->ReadLine(line, std::chrono::seconds(60)))
    if (line.find(ready) != std::string::npos)
      return peer;
  throw std::runtime_error(what + " did not start (last said: " + line + ")");
}

} // namespace

const LabPrograms &Programs() {
  // Filled once, on the first call. The values must follow the order of the fields in LabPrograms,
  // since nothing but position ties them together. A program that FindOnPath does not find becomes
  // an empty string here and fails only when it is started.
  static const LabPrograms programs{
      Defined(KARVEL_LAB_PEER), Defined(KARVEL_BENCH_PEER),
      Defined(KARVEL_EVENTS),   FindOnPath("icegridregistry"),
      FindOnPath("icebox"),     FindOnPath("openssl")};
  return programs;
}

std::string LabDirectory(const std::string &scratch, const std::string &name,
                         const std::string &config) {
  const std::string directory = scratch + "/" + name;
  // Wiping first keeps databases, certificates and output of an earlier run out of this one, so
  // the name must not belong to a lab that is still running.
  std::filesystem::remove_all(directory);
  std::filesystem::create_directories(directory);
  if (!config.empty())
    KarvelTest::WriteFile(directory + "/trace_client_config.txt", config);
  return directory;
}

void MakeCertificates(const std::string &directory) {
  const std::string config = OpenSslConfig();
  // The CA comes first because both certificates below are signed with its key.
  RunOpenSsl(directory,
             {"req", "-x509", "-config", config, "-extensions", "ca_ext",
              "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
              "-nodes", "-keyout", "ca_key.pem", "-out", "ca.pem", "-days", "2",
              "-subj", "/CN=Karvel Test CA"});
  MakeSigned(directory, "debugger", "/CN=127.0.0.1", "debugger_ext", 1);
  MakeSigned(directory, "trace-tool", "/CN=trace tool", "trace_tool_ext", 2);
  // Only what the two sides present or check is copied; the CA's own key stays outside certs.
  std::filesystem::create_directories(directory + "/certs");
  for (const char *file : {"ca.pem", "debugger.pem", "debugger_key.pem",
                           "trace-tool.pem", "trace-tool_key.pem"})
    std::filesystem::copy_file(
        directory + "/" + file, directory + "/certs/" + file,
        std::filesystem::copy_options::overwrite_existing);
}

std::unique_ptr<Peer> StartDebugger(const std::string &directory, int cpus) {
  return Started(StartPeer({Programs().benchPeer, "host", std::to_string(cpus)},
                           directory, true),
                 "ready", "a debugger in " + directory);
}

std::unique_ptr<Peer> StartRegistry(const std::string &directory, int port) {
  std::filesystem::create_directories(directory + "/registry-db");
  // With port 5000 the sample's "-p 4061" becomes "-p 5000". The added property makes Ice print a
  // line for each adapter that becomes ready, and the wait below depends on it.
  KarvelTest::WriteFile(
      directory + "/registry.txt",
      KarvelTest::SampleConfig("icegrid/registry.txt",
                               {{"-p 4061", "-p " + std::to_string(port)}}) +
          "Ice.PrintAdapterReady=1\n");
  return Started(
      StartPeer({Programs().icegridRegistry, "--Ice.Config=registry.txt"},
                directory, true),
      "IceGrid.Registry.Client ready", "icegridregistry");
}

std::unique_ptr<Peer> StartIceStorm(const std::string &directory,
                                    int managerPort, int publishPort) {
  std::filesystem::create_directories(directory + "/db");
  // The two ports are replaced separately, so the caller must pass two different free ones.
  KarvelTest::WriteFile(
      directory + "/icebox.config",
      KarvelTest::SampleConfig(
          "icestorm/icebox.config",
          {{"-p 10002", "-p " + std::to_string(managerPort)},
           {"-p 10003", "-p " + std::to_string(publishPort)}}));
  // PrintServicesReady makes the icebox print "icestorm ready" once its services are up, which is
  // the line awaited here.
  return Started(StartPeer({Programs().icebox, "--Ice.Config=icebox.config",
                            "--IceBox.PrintServicesReady=icestorm"},
                           directory, true),
                 "icestorm ready", "IceStorm");
}

std::unique_ptr<Peer> StartEvents(const std::string &directory,
                                  const std::vector<std::string> &arguments,
                                  const std::string &ready,
                                  const std::string &output) {
  // The shell moves only standard output; standard error stays on the pipe.
  std::vector<std::string> argv{"/bin/sh", "-c",
                                "exec \"$0\" \"$@\" >\"" + output + "\"",
                                Programs().events};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return Started(StartPeer(argv, directory, true), ready, "karvel-events");
}

EventCounter::EventCounter(Peer &peer, std::string output)
    : peer(peer), output(std::move(output)) {
  // Started in the body, when the flags and the output name are already initialised. The lambda
  // writes this->peer because the plain name would mean the constructor's parameter.
  reader = std::thread([this] {
    std::string line;
    while (!stop) {
      // The one-second limit lets the loop notice stop. A false return may mean silence or an
      // exit, so Running decides whether to go on.
      if (this->peer.ReadLine(line, std::chrono::seconds(1))) {
        if (line.find("IceStorm dropped this subscription") !=
            std::string::npos)
          dropped = true;
      } else if (!this->peer.Running()) {
        break;
      }
    }
    ended = true;
  });
}

EventCounter::~EventCounter() {
  // The thread uses the peer by reference, so the peer must outlive this object. The join can take
  // about a second while a read runs out.
  stop = true;
  reader.join();
}

long long EventCounter::Events() {
  // Only what was added since the last count is read.
  std::ifstream file(output, std::ios::binary);
  file.seekg(static_cast<std::streamoff>(counted));
  char block[65536];
  // A read that meets the end of the file fails but still reports what it got, so gcount keeps
  // that last part. With 70000 new bytes the loop takes 65536, then 4464, and stops at the short
  // block. A missing file adds nothing.
  while (file.read(block, sizeof block) || file.gcount() > 0) {
    const std::streamsize got = file.gcount();
    // Newlines are counted, so a half-written last line counts only once its newline arrives, even
    // though its first bytes are already passed over.
    events += std::count(block, block + got, '\n');
    counted += static_cast<std::uintmax_t>(got);
    if (got < static_cast<std::streamsize>(sizeof block))
      break;
  }
  return events;
}

int ThreadsOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // "Threads:" is 8 characters, and stoi skips the blank after it. When the file cannot be opened
  // the loop never runs and -1 is returned.
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0)
      return std::stoi(line.substr(8));
  return -1;
}

} // namespace KarvelBench
