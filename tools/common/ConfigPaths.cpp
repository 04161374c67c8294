// SPDX-License-Identifier: MIT
#include "common/ConfigPaths.h"

#include <filesystem>
#include <vector>

namespace KarvelTool {
namespace {

namespace fs = std::filesystem;

// `value` as a property file holds it: '#' would start a comment, and a
// backslash escapes.
std::string Escaped(const std::string &value) {
  std::string text;
  for (const char c : value) {
    if (c == '#' || c == '\\')
      text += '\\';
    text += c;
  }
  return text;
}

// Each ':'-separated path of `value` (IceSSL takes a list for a certificate
// and its key), made absolute from `directory`.
std::string Absolute(const std::string &value, const std::string &directory) {
  std::string result;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = value.find(':', start);
    const std::string path = value.substr(start, end - start);
    if (!result.empty() || start != 0)
      result += ':';
    result +=
        path.empty() || fs::path(path).is_absolute()
            ? path
            : (fs::absolute(directory) / path).lexically_normal().string();
    if (end == std::string::npos)
      return result;
    start = end + 1;
  }
}

} // namespace

std::string AbsolutePathLines(const Ice::PropertiesPtr &properties,
                              const std::string &directory) {
  std::vector<std::string> keys = {"Ice.LogFile"};
  if (properties->getProperty("IceSSL.DefaultDir").empty())
    keys.insert(keys.end(),
                {"IceSSL.CAs", "IceSSL.CertFile", "IceSSL.KeyFile"});
  else
    keys.push_back("IceSSL.DefaultDir");
  std::string lines;
  for (const std::string &key : keys) {
    const std::string value = properties->getProperty(key);
    const std::string absolute = Absolute(value, directory);
    if (absolute != value)
      lines += key + "=" + Escaped(absolute) + "\n";
  }
  return lines;
}

} // namespace KarvelTool
