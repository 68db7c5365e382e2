// The PTSL helper's output: a learn's standard output cut into arbitrary reads and put through the
// line splitter and the output protocol, its standard error through the failure text, and the
// whole as a query's answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "learn/ptsl_output.h"
#include "learn/ptsl_runner.h"

using namespace brontel::learn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the read size, so lines and UTF-8 sequences fall across reads.
    const size_t readSize = 1 + data[0] % 64;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    LineAccumulator accumulator;
    ScriptErrorLine errors;
    LearnBoundsLine bounds;
    for (size_t at = 0; at < bytes.size(); at += readSize) {
        for (const auto& line : accumulator.extractLines(bytes.substr(at, readSize))) {
            if (line.find('\n') != std::string::npos || !isValidUtf8(line)) std::abort();
            const auto event = handleLearnOutputLine(line, errors, bounds);
            if (event && std::holds_alternative<LearnProgress>(*event)) {
                const double f = std::get<LearnProgress>(*event).fraction;
                if (!(f >= 0.0 && f <= 1.0)) std::abort();
            }
            if (event && std::holds_alternative<LearnOfflineEnd>(*event) &&
                std::get<LearnOfflineEnd>(*event).line != line) {
                std::abort();
            }
        }
    }
    if (accumulator.buffer.find('\n') != std::string::npos) std::abort();
    if (accumulator.buffer.size() > LineAccumulator::kMaxLineBytes) std::abort();
    // The stream's end: the bytes after the last line feed are a last line.
    if (const auto last = accumulator.finish()) {
        if (last->find('\n') != std::string::npos || !isValidUtf8(*last)) std::abort();
        handleLearnOutputLine(*last, errors, bounds);
    }
    if (!accumulator.buffer.empty()) std::abort();
    if (const auto pair = bounds.bounds(); pair && !(pair->start < pair->end)) std::abort();
    if (const auto reason = errors.reason();
        reason && reason->find("status=") != std::string::npos) {
        std::abort();
    }

    const std::string text = learnFailureReason(errors, bytes);
    if (text != kBounceDidNotFinishReason && text.rfind("\xE2\x9C\x97", 0) != 0) std::abort();
    if (!isValidUtf8(text) || !isValidUtf8(decodeUtf8Leniently(bytes))) std::abort();
    if (const auto answer = parsePtslQueryOutput(bytes); answer && !answer->is_object())
        std::abort();
    return 0;
}
