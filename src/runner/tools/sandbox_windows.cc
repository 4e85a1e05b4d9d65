#include "runner/tools/sandbox.h"

namespace zu::runner {

// No sandbox exists here yet: commands run as they always did, and auto mode says nothing
// about it every session; strict still refuses, as it promises.
Sandbox Sandbox::Probe(const SandboxSettings& settings) {
  Sandbox s;
  s.settings_ = settings;
  s.platformHasNone_ = true;
  if (settings.mode != SandboxMode::kOff) s.reason_ = "not available on Windows";
  return s;
}

ProcessSpec Sandbox::Wrap(ProcessSpec spec, const PathGuard& /*guard*/) const { return spec; }

}  // namespace zu::runner
