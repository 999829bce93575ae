/*
 * Checks row sequences made from a plain list and from a live stream, read through iterators,
 * collected whole, or converted to tuples and application types. The same conversions must give
 * the same values and errors from either origin. For a live stream the tests also follow what
 * happens behind the sequence: an error in a row has to cancel the request, and an error of the
 * stream has to replace the rows already buffered.
 */
#include "ZEZUZU/Channel/TDSRowSequence.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "ZEZUZU/Channel/TDSRowStream.h"

using namespace zezuzu;

namespace {

std::vector<TDSColumn> columns() {
    TDSColumn id;
    id.name = "id";
    id.dataType = TDSDataType::int4;
    TDSColumn name;
    name.name = "name";
    name.dataType = TDSDataType::nVarChar;
    return {id, name};
}

// The id is passed as a raw cell so that a test can put text into the int4 column and make the
// conversion fail.
TDSRow person(TDSData id, std::string name) {
    return TDSRow(columns(), {std::move(id), TDSData::string(std::move(name))});
}

// An application row type. A row named "nobody" is refused with an error of its own.
struct Person {
    struct Refused : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    // Members are initialised in the order they are declared, so a bad id throws before the name
    // is decoded or checked.
    explicit Person(const TDSRow& row) : id(row.decode<std::int32_t>("id")), name(row.decode<std::string>("name")) {
        if (name == "nobody")
            throw Refused("refused " + name);
    }
    std::int32_t id;
    std::string name;
};

// Ignores requests for rows, since the tests deliver them by hand, and counts the cancellations.
class CountingSource final : public TDSRowsDataSource {
public:
    void requestRows(TDSRowStream&) override {}
    void cancelRows(TDSRowStream&) override { ++cancels; }
    int cancels = 0;
};

// A live stream holding these rows, finished or not, with its sequence made on the loop.
struct LiveSequence {
    explicit LiveSequence(std::vector<TDSRow> rows, bool finished = true) {
        // Delivery, completion and the making of the sequence run as one piece of loop work, so
        // the consumer comes after the rows and, if finished, after the end. The poll runs it
        // before the constructor returns.
        loop.execute([&] {
            stream->deliverRows(std::move(rows));
            if (finished)
                stream->complete();
            sequence.emplace(stream->asyncSequence());
        });
        loop.poll();
    }
    // The order of the members matters: the stream is built from the loop and the source, and the
    // sequence, declared last, is destroyed first, while both still exist.
    EventLoop loop;
    std::shared_ptr<CountingSource> source = std::make_shared<CountingSource>();
    std::shared_ptr<TDSRowStream> stream = TDSRowStream::makeLive(loop, source);
    std::optional<TDSRowSequence> sequence;
};

TEST(TDSRowSequence, AListOfRowsIsWalkedAgainByEveryIterator) {
    TDSRowSequence empty(std::vector<TDSRow>{});
    auto emptyIterator = empty.makeAsyncIterator();
    EXPECT_FALSE(emptyIterator.next());
    EXPECT_TRUE(empty.collect().empty());

    TDSRowSequence two({person(TDSData::int32(1), "ann"), person(TDSData::int32(2), "bob")});
    // An iterator keeps its own position. Reading this one to its end leaves the list whole for
    // collect() and for the next iterator.
    auto iterator = two.makeAsyncIterator();
    EXPECT_EQ(iterator.next()->decode<std::string>("name"), "ann");
    EXPECT_EQ(iterator.next()->decode<std::string>("name"), "bob");
    EXPECT_FALSE(iterator.next());
    EXPECT_FALSE(iterator.next()) << "the end stays the end";
    EXPECT_EQ(two.collect().size(), 2u);
    EXPECT_EQ(two.makeAsyncIterator().next()->decode<std::string>("name"), "ann") << "a new iterator starts over";
}

TEST(TDSRowSequence, CollectAsMakesOneValuePerRowFromAListOrAStream) {
    const std::vector<TDSRow> rows = {person(TDSData::int32(1), "ann"), person(TDSData::int32(2), "bob")};
    LiveSequence live(rows);
    // The list and the stream go through the same checks. The stream's sequence is collected once
    // here, as a live stream has a single consumer.
    for (const TDSRowSequence& sequence : {TDSRowSequence(rows), *live.sequence}) {
        const std::vector<Person> people = sequence.collect<Person>();
        ASSERT_EQ(people.size(), 2u);
        EXPECT_EQ(people[1].id, 2);
        EXPECT_EQ(people[1].name, "bob");
    }
    EXPECT_TRUE(TDSRowSequence(std::vector<TDSRow>{}).collect<Person>().empty());
    EXPECT_TRUE(LiveSequence({}).sequence->collect<Person>().empty());
}

TEST(TDSRowSequence, CollectAsPassesARowsErrorOnUnchangedAndLetsTheStreamGo) {
    const std::vector<TDSRow> rows = {person(TDSData::int32(1), "ann"), person(TDSData::string("two"), "bob"),
                                      person(TDSData::int32(3), "nobody"), person(TDSData::int32(4), "dan")};
    struct Case {
        std::string name;
        std::vector<TDSRow> rows;
    };
    // In both cases a good row comes first and another follows the bad one, so the error arises in
    // the middle of the collection.
    const std::vector<Case> cases = {
        {"a cell that does not convert", {rows[0], rows[1], rows[3]}},
        {"the row type's own error", {rows[0], rows[2], rows[3]}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same error comes out of a list and out of a live stream, which is cancelled once.
        std::string fromList;
        try {
            TDSRowSequence(c.rows).collect<Person>();
            ADD_FAILURE() << "the row's error must be thrown";
        } catch (const TDSDecodingError& e) {
            EXPECT_EQ(e.code, TDSDecodingError::Code::typeMismatch("Int32", TDSData::string("two")));
            EXPECT_EQ(e.columnName, "id");
            fromList = e.description();
        } catch (const Person::Refused& e) {
            fromList = e.what();
        }
        // The stream is left open, so there is still a request to cancel when the row's error
        // breaks off the collection.
        LiveSequence live(c.rows, /*finished=*/false);
        std::string fromStream;
        try {
            live.sequence->collect<Person>();
            ADD_FAILURE() << "the row's error must be thrown";
        } catch (const TDSDecodingError& e) {
            fromStream = e.description();
        } catch (const Person::Refused& e) {
            fromStream = e.what();
        }
        EXPECT_EQ(fromStream, fromList);
        // Runs the work still queued on the loop, so that the cancellation is counted before the
        // check.
        live.loop.poll();
        EXPECT_EQ(live.source->cancels, 1);
    }
}

TEST(TDSRowSequence, CollectAsPassesTheStreamsErrorOnInsteadOfTheRowsSoFar) {
    LiveSequence live({person(TDSData::int32(1), "ann"), person(TDSData::int32(2), "bob")}, /*finished=*/false);
    TDSBackendMessage::InfoError token;
    token.number = 1205;
    token.message = "deadlock victim";
    // Both rows are already buffered when the error comes. collect() must throw it and not return
    // the two as if they were the full result.
    live.loop.execute([&] { live.stream->complete(TDSSQLError::server(token)); });
    live.loop.poll();
    try {
        live.sequence->collect<Person>();
        ADD_FAILURE() << "the stream's error must be thrown";
    } catch (const TDSSQLError& e) {
        EXPECT_EQ(e.serverInfo()->number(), 1205);
    }
}

TEST(TDSRowSequence, DecodedSequencesConvertEachRowAndGoOnAfterAFailedOne) {
    TDSRowSequence rows(
        {person(TDSData::int32(1), "ann"), person(TDSData::string("x"), "bob"), person(TDSData::int32(3), "cy")});
    // The columns are matched by position: the first cell becomes the int32, the second the
    // string.
    auto pairs = rows.decode<std::int32_t, std::string>().makeAsyncIterator();
    EXPECT_EQ(pairs.next(), std::make_tuple(1, std::string("ann")));
    try {
        pairs.next();
        ADD_FAILURE() << "the second row does not convert";
    } catch (const TDSDecodingError& e) {
        // Index 0 is the id cell, whose text "x" cannot become an int32.
        EXPECT_EQ(e.columnIndex, 0);
        EXPECT_EQ(e.file, "Channel/TDSRowSequence.h");
    }
    EXPECT_EQ(pairs.next(), std::make_tuple(3, std::string("cy"))) << "the failed row is used up";
    EXPECT_FALSE(pairs.next());

    // Decoding the same list again starts at the first row. With one type asked for, the first
    // cell is taken and the name is left alone.
    auto ids = rows.decode<std::int32_t>().makeAsyncIterator();
    EXPECT_EQ(ids.next(), 1);
}

} // namespace
