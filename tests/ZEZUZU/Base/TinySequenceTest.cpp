/*
 * Checks a sequence that holds up to two elements inline and moves to a vector at the third. The
 * form lives in base, which the tests inspect directly: None, One, Two, then N. The inline forms
 * also carry the capacity asked for, so that it can be applied once the vector is made. Equality,
 * hashing, copying and iteration must depend on the elements alone.
 */
#include "ZEZUZU/Base/TinySequence.h"

#include <gtest/gtest.h>

#include <string>

using zezuzu::TinySequence;
using Base = TinySequence<std::string>::Base;

namespace {

// Takes the iterator by value and calls next until it yields nothing. An empty string is still an
// element and does not end the loop, because the test is on the optional and not on the text.
std::vector<std::string> drain(TinySequence<std::string>::Iterator iterator) {
    std::vector<std::string> out;
    while (auto element = iterator.next())
        out.push_back(*element);
    return out;
}

} // namespace

TEST(TinySequence, MovesThroughItsFormsAsElementsArrive) {
    TinySequence<std::string> sequence;
    EXPECT_TRUE(sequence.isEmpty());
    EXPECT_EQ(sequence.count(), 0);
    EXPECT_FALSE(sequence.first());
    sequence.append("a");
    EXPECT_TRUE(sequence.base.holds<Base::One>());
    EXPECT_FALSE(sequence.isEmpty());
    sequence.append("b");
    EXPECT_TRUE(sequence.base.holds<Base::Two>());
    EXPECT_EQ(sequence.count(), 2);
    sequence.append("c");
    ASSERT_TRUE(sequence.base.holds<Base::N>());
    EXPECT_EQ(sequence.base.as<Base::N>().elements, (std::vector<std::string>{"a", "b", "c"}));
    // The vector starts with room for at least four, so the append after the one that created it
    // need not reallocate.
    EXPECT_GE(sequence.base.as<Base::N>().elements.capacity(), 4u);
    EXPECT_EQ(sequence.first(), "a");
}

TEST(TinySequence, OneElementStartFollowedByTwoAppendsKeepsOrder) {
    auto sequence = TinySequence<std::string>::withElement("x");
    // A sequence started from one element remembers a capacity of 1, the size it already has.
    EXPECT_EQ(sequence.base.as<Base::One>().reserveCapacity, 1);
    sequence.append("y");
    sequence.append("z");
    EXPECT_EQ(drain(sequence.makeIterator()), (std::vector<std::string>{"x", "y", "z"}));
    std::vector<std::string> ranged(sequence.begin(), sequence.end());
    EXPECT_EQ(ranged, (std::vector<std::string>{"x", "y", "z"}));
}

TEST(TinySequence, RemembersTheLargestCapacityAskedForWhileInline) {
    TinySequence<std::string> sequence;
    sequence.reserveCapacity(10);
    // A smaller request does not lower the remembered one: the larger of 10 and 2 stays.
    sequence.reserveCapacity(2);
    EXPECT_EQ(sequence.base.as<Base::None>().reserveCapacity, 10);
    sequence.append("a");
    sequence.append("b");
    EXPECT_EQ(sequence.base.as<Base::Two>().reserveCapacity, 10);
    // The third append leaves the inline forms, and only now does the remembered 10 turn into
    // allocated space.
    sequence.append("c");
    EXPECT_GE(sequence.base.as<Base::N>().elements.capacity(), 10u);
}

TEST(TinySequence, EqualityIgnoresFormHistoryAndRememberedCapacity) {
    TinySequence<std::string> fromList{"a", "b"};
    EXPECT_TRUE(fromList.base.holds<Base::Two>());
    TinySequence<std::string> appended;
    appended.reserveCapacity(7);
    appended.append("a");
    appended.append("b");
    EXPECT_EQ(fromList, appended);
    // The two differ in remembered capacity, so hashing that number would give equal sequences
    // different hashes.
    EXPECT_EQ(zezuzu::hashValue(fromList), zezuzu::hashValue(appended));

    TinySequence<std::string> remembered;
    // Sets the form directly, giving an empty sequence that differs from a fresh one only in its
    // remembered capacity.
    remembered.base = Base::None{5};
    EXPECT_EQ(remembered, TinySequence<std::string>());
    EXPECT_NE(fromList, (TinySequence<std::string>{"a", "c"}));
    EXPECT_NE((TinySequence<std::string>{"a", "b", "c"}), (TinySequence<std::string>{"a", "b", "d"}));
}

TEST(TinySequence, WritingInPlaceKeepsTheFormAndLeavesCopiesAlone) {
    TinySequence<std::string> two{"a", "b"};
    two.reserveCapacity(9);
    // A write through the index must change the element inside the current form; rebuilding the
    // form would lose the remembered 9.
    two[1] = "B";
    EXPECT_TRUE(two.base.holds<Base::Two>());
    EXPECT_EQ(two.base.as<Base::Two>().reserveCapacity, 9);
    EXPECT_EQ(two[1], "B");
    EXPECT_THROW(two[2] = "c", std::out_of_range);
    // Indexes are signed, so a negative one has to be refused as well as one past the end.
    EXPECT_THROW((void)two[-1], std::out_of_range);

    TinySequence<std::string> many{"a", "b", "c"};
    TinySequence<std::string> copy = many;
    // The vector form must also behave as a value: a change to the original may not show in a copy
    // taken before it.
    many[0] = "changed";
    EXPECT_EQ(copy[0], "a");
}

TEST(TinySequence, IteratorIsASnapshot) {
    TinySequence<std::string> sequence{"a"};
    auto iterator = sequence.makeIterator();
    // This append moves the sequence from One to Two while the iterator is live; the iterator
    // keeps what it captured and yields only a.
    sequence.append("b");
    EXPECT_EQ(drain(iterator), (std::vector<std::string>{"a"}));
    // The two-element iterator keeps counting past its end but never yields again.
    TinySequence<std::string> two{"a", "b"};
    auto twoIterator = two.makeIterator();
    EXPECT_EQ(drain(twoIterator).size(), 2u);
}
