#include "runner/tools/output_decoder.h"

namespace zu::runner {

// A POSIX program's output is bytes; the runner passes them on untouched, holding nothing.
struct OutputDecoder::State {};

OutputDecoder::OutputDecoder() = default;
OutputDecoder::OutputDecoder(unsigned /*codePage*/) {}
OutputDecoder::~OutputDecoder() = default;

std::string_view OutputDecoder::Feed(std::string_view chunk) { return chunk; }

std::string_view OutputDecoder::Finish() { return {}; }

}  // namespace zu::runner
