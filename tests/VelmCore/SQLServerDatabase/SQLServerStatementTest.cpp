/*
 * Checks the verdict on whether a T-SQL text only reads, judged from the text alone. The whole
 * text gets one verdict: it has to begin as a read, and a later word that writes or starts another
 * statement turns it down. Words inside strings, quoted names and comments do not count. An empty
 * text is not read-only.
 */
#include "SQLServerDatabase/SQLServerStatement.h"

#include <gtest/gtest.h>

#include <string>

namespace velm {
namespace {

TEST(SQLServerStatement, OnlyStatementsThatReadPassAsReadOnly) {
    struct Case {
        std::string sql;
        bool readOnly;
    };
    // White space and comments before the first word are skipped, and select(1) needs no space.
    // FETCH NEXT only pages through rows and passes, but NEXT VALUE FOR advances a sequence, which
    // is a change even within a SELECT.
    for (const auto& c : {
             Case{"SELECT 1, 2", true},
             Case{"select(1)", true},
             Case{"  \n\tWITH t AS (SELECT 1 AS a) SELECT a FROM t", true},
             Case{"SELECT [update], [delete] FROM [exec]", true},
             Case{"SELECT N'DROP TABLE t' AS text -- EXEC x\n, 'it''s EXEC' /* DELETE /* nested */ UPDATE */", true},
             Case{"SELECT updated_at, \"exec\" FROM t", true},
             Case{"UPDATE t SET a = 1", false},
             Case{"", false},
             // T-SQL needs no ";" between statements: the second one writes.
             Case{"SELECT 1 DELETE FROM t", false},
             Case{"select 1\ndrop table t", false},
             Case{"SELECT * INTO copy FROM t", false},
             Case{"WITH old AS (SELECT * FROM t) DELETE FROM old", false},
             Case{"SELECT 1 EXEC sp_configure", false},
             Case{"SELECT 1 execute('TRUNCATE TABLE t')", false},
             Case{"SELECT 1 UPDATETEXT dbo.t.c @p 0 NULL 'x'", false},
             Case{"SELECT 1 RECEIVE TOP (1) * FROM q", false},
             Case{"SELECT 1 SEND ON CONVERSATION @h", false},
             Case{"SELECT 1 END CONVERSATION @h", false},
             Case{"SELECT 1 DISABLE TRIGGER tr ON t", false},
             Case{"SELECT 1 ENABLE TRIGGER tr ON t", false},
             // A comment that a reader might close too early does not hide what follows.
             Case{"SELECT 1 /* a /* b */ still comment */ MERGE t USING s ON 1 = 1", false},
             Case{"-- count rows\nSELECT 1", true},
             Case{"/* c */ SELECT 1", true},
             Case{"SELECT * FROM t ORDER BY id OFFSET 10 ROWS FETCH NEXT 10 ROWS ONLY", true},
             // Pass-through queries run whatever text the other server is given.
             Case{"SELECT * FROM OPENQUERY(remote, 'DELETE FROM t')", false},
             Case{"SELECT * FROM OPENROWSET('SQLNCLI', 'Server=x;', 'SELECT 1')", false},
             Case{"SELECT * FROM OPENDATASOURCE('SQLNCLI', 'Data Source=x').db.dbo.t", false},
             Case{"SELECT NEXT VALUE FOR dbo.s", false},
             // A later word that can only start a statement: a second statement rides along.
             Case{"SELECT 1 USE master", false},
             Case{"SELECT 1 COMMIT", false},
             Case{"SELECT 1 BEGIN TRAN", false},
             Case{"SELECT 1 SET IMPLICIT_TRANSACTIONS ON", false},
             Case{"SELECT 1 ROLLBACK", false},
             Case{"SELECT 1 DECLARE @x int", false},
             Case{"SELECT 1 WAITFOR DELAY '00:10'", false},
         }) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(SQLServerStatement::isReadOnly(c.sql), c.readOnly);
    }
}

} // namespace
} // namespace velm
