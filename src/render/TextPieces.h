// A text held as a short list of borrowed pieces, so a label, slate or
// statistics text can be compared with the key of its cached texture without
// building a string each frame.
#pragma once

#include "render/TextFormat.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace render {

class TextPieces {
public:
    // Pieces beyond the capacity are dropped (no text here has that many).
    void Add(std::string_view piece) {
        if (count_ < items_.size()) {
            items_[count_++] = piece;
        }
    }
    std::size_t Length() const {
        std::size_t n = 0;
        for (std::size_t i = 0; i < count_; ++i) {
            n += items_[i].size();
        }
        return n;
    }
    // True when the concatenation equals `text` starting at `offset`.
    bool MatchesAt(const std::string& text, std::size_t offset) const {
        for (std::size_t i = 0; i < count_; ++i) {
            if (text.compare(offset, items_[i].size(), items_[i]) != 0) {
                return false;
            }
            offset += items_[i].size();
        }
        return true;
    }
    bool Equals(const std::string& text) const {
        return text.size() == Length() && MatchesAt(text, 0);
    }
    void AppendTo(std::string& out) const {
        for (std::size_t i = 0; i < count_; ++i) {
            out.append(items_[i]);
        }
    }

private:
    std::array<std::string_view, 12> items_{};
    std::size_t count_ = 0;
};

// Decimal text of a small number, pointing into `buffer`.
std::string_view NumberText(int value, char (&buffer)[16]);

} // namespace render
