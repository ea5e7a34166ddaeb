// The entry composer on fuzzed fragments, headline and text, with an
// optional allocation failure. Input: one byte for the failure (0 none, else
// the allocation number in the low 7 bits; bit 7: that one and every later
// one fails), four bytes giving the lengths of paragraphBreak,
// beforeHeadline, afterHeadline and afterEntry, those fragments, then the
// headline and the text as SplitEntry takes them.
#include <cstring>

#include "engine/allocation.h"
#include "engine/entry_composer.h"
#include "engine/line_list.h"
#include "engine/options.h"
#include "engine/run.h"
#include "fuzz/fuzz_support.h"

namespace {
// Shared by all inputs, so each one clears the four options and releases the pieces before
// composing; anything left from an earlier input could make a failure impossible to repeat from
// its bytes alone.
Run run;

// hasText keeps a null text apart from an empty one: an empty fragment must still yield a node
// with non-null text.
struct Piece {
    bool hasText;
    std::string text;
};

std::vector<Piece> ListPieces() {
    std::vector<Piece> pieces;
    for (const LineNode* node = run.pieces.head; node != nullptr; node = node->next) {
        pieces.push_back({node->text != nullptr,
                          node->text ? std::string(node->text, node->length) : std::string()});
        // Only the node without a successor is compared with tail, so an empty list passes
        // whatever tail holds.
        FUZZ_CHECK(node->next != nullptr || node == run.pieces.tail, "tail is not the last node");
    }
    return pieces;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kHeader = 5;
    // libFuzzer keeps an input out of its corpus when the target returns -1.
    if (size < kHeader) return -1;
    const std::uint8_t faultByte = data[0];
    const long failAt = faultByte & 0x7f;
    const AllocationFault mode =
        (faultByte & 0x80) ? AllocationFault::FromThenOn : AllocationFault::Once;

    ModelOptions model;
    // Both arrays follow the order of the length bytes, so index i is the same fragment in each;
    // reorder them together.
    std::string* const modelValues[] = {&model.paragraphBreak, &model.beforeHeadline,
                                        &model.afterHeadline, &model.afterEntry};
    OptionValue* const values[] = {&run.options.paragraphBreak, &run.options.beforeHeadline,
                                   &run.options.afterHeadline, &run.options.afterEntry};
    std::size_t at = kHeader;
    for (int i = 0; i < 4; ++i) {
        // The clamp keeps `at` from passing size. With 8 bytes and lengths 2 and 9, the first
        // fragment takes 2, the second only the 1 left, and the others are empty.
        const std::size_t length = std::min<std::size_t>(data[1 + i], size - at);
        const char* bytes = reinterpret_cast<const char*>(data + at);
        values[i]->Clear();
        FUZZ_CHECK(values[i]->Append(bytes, length) == 0, "fragment");
        modelValues[i]->assign(bytes, length);
        at += length;
    }
    EntryInput entry;
    if (!SplitEntry(data + at, size - at, entry)) return -1;

    ReleaseLines(run.pieces);
    // Armed for the ComposeEntry call alone, so that the numbering starts with its first
    // allocation.
    SetAllocationFault(failAt, mode);
    const RunError error = ComposeEntry(run.pieces, run.options, entry.headline, entry.text);
    SetAllocationFault(0, AllocationFault::Off);
    // Copied before the release below, which ends the life of the nodes.
    const std::vector<Piece> pieces = ListPieces();
    ReleaseLines(run.pieces);

    const std::vector<std::string> expected =
        ModelEntry(model, std::string(entry.headline), std::string(entry.text));
    // Each piece takes two allocations: its node, then its text.
    const bool faultReached = failAt > 0 && static_cast<std::size_t>(failAt) <= 2 * expected.size();
    // Five expected pieces make ten allocations, so with failAt 11 the entry must come out whole.
    if (!faultReached) {
        FUZZ_CHECK(!error, std::string("ComposeEntry failed: ") + (error ? error.message : ""));
        FUZZ_CHECK(pieces.size() == expected.size(), "piece count");
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            FUZZ_CHECK(pieces[i].hasText && pieces[i].text == expected[i],
                       "piece " + std::to_string(i));
        }
        return 0;
    }
    FUZZ_CHECK(static_cast<bool>(error), "a failed allocation went unreported");
    // Allocations alternate from 1, so an odd number is a node and an even one its text.
    const bool nodeFailed = failAt % 2 == 1;
    FUZZ_CHECK(
        std::string(error.message) == (nodeFailed ? "Not enough memory for new text line!"
                                                  : "Not enough memory for text in text line!"),
        error.message);
    // failAt 3 gives 1 complete piece and nothing after it; failAt 4 also gives 1, plus a second
    // node whose text is null.
    const std::size_t complete = static_cast<std::size_t>(failAt - 1) / 2;
    FUZZ_CHECK(pieces.size() == complete + (nodeFailed ? 0 : 1), "pieces kept after a failure");
    for (std::size_t i = 0; i < complete; ++i) {
        FUZZ_CHECK(pieces[i].hasText && pieces[i].text == expected[i],
                   "piece " + std::to_string(i));
    }
    FUZZ_CHECK(nodeFailed || !pieces.back().hasText, "a node without its text");
    return 0;
}
