#include "cmd/zu/args.h"

namespace zu::cmd {

bool IsBoolFlag(const std::string& key) {
  return key == "yes" || key == "help" || key == "no-qr" || key == "simple" || key == "version" || key == "insecure" ||
         key == "no-runner";
}

std::pair<std::string, base::OptionMap> ParseArgs(const std::vector<std::string>& argsIn) {
  std::string command;
  size_t i = 0;
  if (!argsIn.empty() && (argsIn[0].empty() || argsIn[0][0] != '-')) {
    command = argsIn[0];
    i = 1;
  }
  base::OptionMap opts;
  std::string positional;
  for (; i < argsIn.size(); ++i) {
    const std::string& a = argsIn[i];
    const bool hasNext = i + 1 < argsIn.size();
    if (a == "-h" || a == "--help") {
      opts.Set("help", "true");
    } else if (a == "-v" || a == "--version") {
      opts.Set("version", "true");
    } else if ((a == "-s" || a == "--session") && hasNext) {
      opts.Set("session", argsIn[++i]);
    } else if ((a == "-w" || a == "--workspace") && hasNext) {
      opts.Set("workspace", argsIn[++i]);
    } else if ((a == "-c" || a == "--config") && hasNext) {
      opts.Set("config", argsIn[++i]);
    } else if (a.rfind("--", 0) == 0) {
      const size_t eq = a.find('=');
      if (eq != std::string::npos) {
        opts.Set(a.substr(2, eq - 2), a.substr(eq + 1));
        continue;
      }
      const std::string key = a.substr(2);
      if (IsBoolFlag(key)) {
        opts.Set(key, "true");
      } else if (hasNext && (argsIn[i + 1].empty() || argsIn[i + 1][0] != '-')) {
        opts.Set(key, argsIn[++i]);
      } else {
        opts.Set(key, "true");
      }
    } else if (!a.empty() && a[0] == '-') {
      // Other short forms, a lone "-", and -s/-w/-c with nothing after them are dropped.
    } else {
      positional = positional.empty() ? a : positional + " " + a;
    }
  }
  if (!positional.empty()) opts.Set("args", positional);
  return {command, opts};
}

}  // namespace zu::cmd
