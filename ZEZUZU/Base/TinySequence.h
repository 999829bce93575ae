/*
 * Stores a short sequence inside the object itself and changes to a vector at the third element.
 * Its state is one variant with a form for each of the counts 0, 1 and 2 and a fourth for more;
 * appending builds the next form out of the current one, and the readers branch on the form.
 * Because a given count leads to one form, equality and hashing can work form by form. There are
 * two ways to iterate: one owns a copy of the sequence, the other points into it and depends on it
 * staying unchanged.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

#include "ZEZUZU/Base/Hasher.h"

namespace zezuzu {

// An ordered, growable sequence that holds up to two elements inline and moves them into a vector
// when a third arrives. Elements are only ever added, so a sequence moves forward through the forms
// none, one, two and n.
template <class Element> class TinySequence {
public:
    class Base {
    public:
        // A capacity asked for while the elements are inline is remembered and used for the vector.
        struct None {
            // Handed on from form to form by append: asking for 10 on an empty sequence takes
            // effect when the third element arrives and the vector reserves 10.
            std::int64_t reserveCapacity = 0;
        };
        struct One {
            Element element;
            std::int64_t reserveCapacity = 0;
        };
        struct Two {
            Element first;
            Element second;
            std::int64_t reserveCapacity = 0;
        };
        struct N {
            // The sequence's own methods create this form with three or more elements only.
            std::vector<Element> elements;
        };

        Base() = default;
        Base(None none) : storage_(std::move(none)) {}
        Base(One one) : storage_(std::move(one)) {}
        Base(Two two) : storage_(std::move(two)) {}
        Base(N n) : storage_(std::move(n)) {}

        template <class Case> bool holds() const { return std::holds_alternative<Case>(storage_); }
        template <class Case> const Case& as() const { return std::get<Case>(storage_); }
        template <class Case> Case& as() { return std::get<Case>(storage_); }

        // Remembered capacities take no part in equality.
        friend bool operator==(const Base& a, const Base& b) {
            // Different forms count as unequal without a look at the elements. This is right as
            // long as each count has a single form; a vector form built by hand with one element
            // would not equal the inline form.
            if (a.storage_.index() != b.storage_.index())
                return false;
            if (a.template holds<None>())
                return true;
            if (a.template holds<One>())
                return a.template as<One>().element == b.template as<One>().element;
            if (a.template holds<Two>())
                return a.template as<Two>().first == b.template as<Two>().first &&
                       a.template as<Two>().second == b.template as<Two>().second;
            return a.template as<N>().elements == b.template as<N>().elements;
        }

    private:
        std::variant<None, One, Two, N> storage_;
    };

    // A snapshot of the sequence: later changes to the sequence do not reach it.
    class Iterator {
    public:
        // Takes the sequence by value, so making an iterator copies the elements unless the caller
        // moves a sequence in.
        explicit Iterator(TinySequence backing) : backing(std::move(backing)) {}

        std::optional<Element> next() {
            const Base& base = backing.base;
            if (base.template holds<typename Base::One>()) {
                if (index != 0)
                    return std::nullopt;
                index = 1;
                return base.template as<typename Base::One>().element;
            }
            if (base.template holds<typename Base::Two>()) {
                const auto& two = base.template as<typename Base::Two>();
                // The index moves on with each call, even past the end, where it matches neither
                // element and the answer stays none.
                std::int64_t at = index++;
                if (at == 0)
                    return two.first;
                if (at == 1)
                    return two.second;
                return std::nullopt;
            }
            if (base.template holds<typename Base::N>()) {
                const auto& elements = base.template as<typename Base::N>().elements;
                // The index is a public field, so it is checked at both ends before the cast to an
                // unsigned type.
                if (index < 0 || index >= static_cast<std::int64_t>(elements.size()))
                    return std::nullopt;
                return elements[static_cast<std::size_t>(index++)];
            }
            return std::nullopt;
        }

        std::int64_t index = 0;
        // The nested class can hold its enclosing type by value because a member class of a
        // template is instantiated only on use, when TinySequence is complete.
        TinySequence backing;
    };

    // A forward iterator by position that reaches the elements held in one place (one, or n in their
    // vector) without asking the sequence each time.
    class ConstIterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Element;
        using difference_type = std::ptrdiff_t;

        ConstIterator() = default;
        ConstIterator(const TinySequence* sequence, std::int64_t position)
            : sequence_(sequence), elements_(sequence->contiguousElements()), position_(position) {}

        // Through the pointer there is no range check; with two inline elements the pointer is
        // null and the checked operator[] is used.
        const Element& operator*() const { return elements_ ? elements_[position_] : (*sequence_)[position_]; }
        ConstIterator& operator++() {
            ++position_;
            return *this;
        }
        ConstIterator operator++(int) {
            ConstIterator before = *this;
            ++position_;
            return before;
        }
        // Only positions are compared, so both iterators must come from the same sequence.
        friend bool operator==(const ConstIterator& a, const ConstIterator& b) { return a.position_ == b.position_; }

    private:
        const TinySequence* sequence_ = nullptr;
        const Element* elements_ = nullptr;
        std::int64_t position_ = 0;
    };

    TinySequence() = default;
    static TinySequence withElement(Element element) {
        TinySequence sequence;
        // The remembered capacity of 1 has no effect on its own, since append reserves at least 4.
        sequence.base = typename Base::One{std::move(element), 1};
        return sequence;
    }
    // Two elements or fewer stay inline; more keep the given vector itself.
    explicit TinySequence(std::vector<Element> elements) {
        // An empty vector matches no branch and leaves the default form none. Spare capacity in a
        // vector of one or two elements is not remembered.
        if (elements.size() == 1)
            base = typename Base::One{std::move(elements[0]), 0};
        else if (elements.size() == 2)
            base = typename Base::Two{std::move(elements[0]), std::move(elements[1]), 0};
        else if (elements.size() > 2)
            base = typename Base::N{std::move(elements)};
    }
    // The elements are copied into a vector first, as an initializer list gives only const access,
    // and then moved into their final form.
    TinySequence(std::initializer_list<Element> elements) : TinySequence(std::vector<Element>(elements)) {}

    std::int64_t count() const {
        if (base.template holds<typename Base::None>())
            return 0;
        if (base.template holds<typename Base::One>())
            return 1;
        if (base.template holds<typename Base::Two>())
            return 2;
        return static_cast<std::int64_t>(base.template as<typename Base::N>().elements.size());
    }
    bool isEmpty() const { return base.template holds<typename Base::None>(); }
    // Returns a copy of the element, unlike operator[], which returns a reference.
    std::optional<Element> first() const {
        if (isEmpty())
            return std::nullopt;
        return (*this)[0];
    }

    // Positions run from 0 to count() - 1; any other throws std::out_of_range.
    const Element& operator[](std::int64_t position) const {
        // Lets both operators share one lookup. The cast is sound because elementAt changes
        // nothing and the result becomes const again on return.
        return const_cast<TinySequence&>(*this).elementAt(position);
    }
    Element& operator[](std::int64_t position) { return elementAt(position); }

    void reserveCapacity(std::int64_t capacity) {
        if (base.template holds<typename Base::N>()) {
            // A negative number cast to size_t would become a huge request and make reserve throw.
            if (capacity > 0)
                base.template as<typename Base::N>().elements.reserve(static_cast<std::size_t>(capacity));
            return;
        }
        std::int64_t& remembered = rememberedCapacity();
        // Keeps the larger request, so a later call with 2 does not undo an earlier one with 10.
        remembered = std::max(remembered, capacity);
    }

    // Copies before anything moves, so an element of this same sequence can be appended.
    void append(const Element& element) { append(Element(element)); }
    void append(Element&& element) {
        if (base.template holds<typename Base::None>()) {
            base = typename Base::One{std::move(element), base.template as<typename Base::None>().reserveCapacity};
        } else if (base.template holds<typename Base::One>()) {
            auto& one = base.template as<typename Base::One>();
            // The new form is complete before the assignment destroys the old one, to which the
            // reference one still points.
            base = typename Base::Two{std::move(one.element), std::move(element), one.reserveCapacity};
        } else if (base.template holds<typename Base::Two>()) {
            auto& two = base.template as<typename Base::Two>();
            std::vector<Element> elements;
            // Reserving comes before the moves: if it throws, both inline elements are still in
            // place.
            elements.reserve(static_cast<std::size_t>(std::max<std::int64_t>(two.reserveCapacity, 4)));
            elements.push_back(std::move(two.first));
            elements.push_back(std::move(two.second));
            elements.push_back(std::move(element));
            base = typename Base::N{std::move(elements)};
        } else {
            base.template as<typename Base::N>().elements.push_back(std::move(element));
        }
    }

    Iterator makeIterator() const { return Iterator(*this); }
    ConstIterator begin() const { return ConstIterator(this, 0); }
    // The end is fixed when it is asked for, as the count at that moment.
    ConstIterator end() const { return ConstIterator(this, count()); }

    friend bool operator==(const TinySequence& a, const TinySequence& b) { return a.base == b.base; }

    // Nothing for none, the element for one, both for two, the count and the elements for n.
    void hash(Hasher& hasher) const {
        // Remembered capacities are left out, as equality ignores them too; otherwise equal
        // sequences could hash differently.
        if (base.template holds<typename Base::One>()) {
            hasher.combine(base.template as<typename Base::One>().element);
        } else if (base.template holds<typename Base::Two>()) {
            hasher.combine(base.template as<typename Base::Two>().first);
            hasher.combine(base.template as<typename Base::Two>().second);
        } else if (base.template holds<typename Base::N>()) {
            hasher.combine(base.template as<typename Base::N>().elements);
        }
    }

    Base base;

private:
    // The elements when they lie one after another; none for two inline elements.
    const Element* contiguousElements() const {
        if (base.template holds<typename Base::N>())
            return base.template as<typename Base::N>().elements.data();
        if (base.template holds<typename Base::One>())
            return &base.template as<typename Base::One>().element;
        // The two inline elements are separate members, not an array, so a pointer must not step
        // from one to the other.
        return nullptr;
    }

    Element& elementAt(std::int64_t position) {
        // This check also covers the vector access below, which does none of its own.
        if (position < 0 || position >= count())
            throw std::out_of_range("TinySequence position out of range");
        if (base.template holds<typename Base::One>())
            return base.template as<typename Base::One>().element;
        if (base.template holds<typename Base::Two>())
            return position == 0 ? base.template as<typename Base::Two>().first
                                 : base.template as<typename Base::Two>().second;
        return base.template as<typename Base::N>().elements[static_cast<std::size_t>(position)];
    }

    std::int64_t& rememberedCapacity() {
        if (base.template holds<typename Base::None>())
            return base.template as<typename Base::None>().reserveCapacity;
        if (base.template holds<typename Base::One>())
            return base.template as<typename Base::One>().reserveCapacity;
        // Reached only with two inline elements, because reserveCapacity returns early for the
        // vector form; std::get would throw for that form.
        return base.template as<typename Base::Two>().reserveCapacity;
    }
};

} // namespace zezuzu
