#pragma once

#include <memory>
#include <string_view>

namespace velm::unicode {

// The filters' containment test: in the user's locale, ignoring letter case but not accents ("cafe"
// does not find "café"), matching whole characters only. An empty needle is found in every text.
class TextContainment {
public:
    explicit TextContainment(std::string_view needle);
    ~TextContainment();
    TextContainment(const TextContainment&) = delete;
    TextContainment& operator=(const TextContainment&) = delete;

    bool in(std::string_view text) const;

private:
    struct Search;
    std::unique_ptr<Search> search_;
};

} // namespace velm::unicode
