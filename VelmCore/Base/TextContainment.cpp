/*
 * Searches many texts for one needle. The constructor does the costly work once, preparing the
 * needle in two forms and building a collator; in() then converts each text and runs ICU's
 * collation search. Without a collator, or when that search reports an error, it compares
 * case-folded, decomposed forms instead.
 */
#include "Base/TextContainment.h"

#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/stsearch.h>
#include <unicode/tblcoll.h>
#include <unicode/unistr.h>

namespace velm::unicode {
namespace {

icu::UnicodeString unicodeString(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// Case-folded, decomposed form: the fallback when no collator can be had.
icu::UnicodeString searchForm(std::string_view text) {
    icu::UnicodeString u = unicodeString(text);
    u.foldCase();
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status))
        return u;
    icu::UnicodeString n = nfd->normalize(u, status);
    return U_SUCCESS(status) ? n : u;
}

} // namespace

// Defined here so that the header needs no ICU types. Both needle forms are kept because in() may
// turn to the fallback on any call.
struct TextContainment::Search {
    icu::UnicodeString needle;
    icu::UnicodeString fallbackNeedle;
    std::unique_ptr<icu::RuleBasedCollator> collator;
};

TextContainment::TextContainment(std::string_view needle) : search_(std::make_unique<Search>()) {
    search_->needle = unicodeString(needle);
    search_->fallbackNeedle = searchForm(needle);
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::getDefault();
    // Under LANG=C ICU's default is en_US_POSIX, whose collation tells every case apart.
    if (std::string_view(locale.getVariant()) == "POSIX" || std::string_view(locale.getLanguage()).empty())
        locale = icu::Locale::getRoot();
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    auto* rules = dynamic_cast<icu::RuleBasedCollator*>(collator.get());
    // Returning early leaves the collator null, which in() reads as the signal to use the
    // fallback.
    if (U_FAILURE(status) || !rules || search_->needle.isEmpty())
        return;
    // Secondary strength compares base letters and accents and skips the third level, where upper
    // and lower case differ.
    rules->setStrength(icu::Collator::SECONDARY);
    search_->collator.reset(static_cast<icu::RuleBasedCollator*>(collator.release()));
}

// Out of line because destroying the unique_ptr needs the complete Search.
TextContainment::~TextContainment() = default;

bool TextContainment::in(std::string_view text) const {
    if (search_->needle.isEmpty())
        return true;
    icu::UnicodeString haystack = unicodeString(text);
    // ICU's StringSearch refuses an empty text with an error, so the answer is given before one is
    // built.
    if (haystack.isEmpty())
        return false;
    if (search_->collator) {
        UErrorCode status = U_ZERO_ERROR;
        icu::StringSearch search(search_->needle, haystack, search_->collator.get(), nullptr, status);
        if (U_SUCCESS(status)) {
            // A match at the very start is offset 0, so the result is compared with USEARCH_DONE
            // and not tested for being non-zero.
            int32_t found = search.first(status);
            if (U_SUCCESS(status))
                return found != USEARCH_DONE;
        }
    }
    return searchForm(text).indexOf(search_->fallbackNeedle) >= 0;
}

} // namespace velm::unicode
