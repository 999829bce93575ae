// The assistant offscreen: its settings (key in the keychain only), the Write Query sheet and the
// side pane against a loopback peer answering as each provider.
#include "FakeDatabase.h"
#include "LoopbackHTTPServer.h"
#include "MemorySecretBackend.h"
#include "ScriptedDialogs.h"
#include "Store/KeychainStore.h"
#include "VelmUI/AIEditWindow/AIEditController.h"
#include "VelmUI/AIEditWindow/AIEditWindow.h"
#include "VelmUI/Assistant/AISettings.h"
#include "VelmUI/Assistant/AssistantRequest.h"
#include "VelmUI/AIEditWindow/MentionTextView.h"
#include "VelmUI/AssistantPane/AssistantFlow.h"
#include "VelmUI/AssistantPane/AssistantPane.h"
#include "VelmUI/OpenDatabaseRegistry.h"
#include "VelmUI/SegmentedControl.h"
#include "VelmUI/WorkspaceWindow/QueryPane.h"
#include "VelmUI/WorkspaceWindow/SchemaTreeModel.h"
#include "VelmUI/WorkspaceWindow/TablePane.h"
#include "VelmUI/WorkspaceWindow/WorkspaceWindow.h"
#include "WidgetTestSupport.h"

#include <nlohmann/json.hpp>

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

#include <future>

using namespace velm;
using namespace velm::ui;
using velm::test::findRow;

namespace {

// How each provider is asked and how it answers.
struct ProviderCase {
    LLMProvider provider;
    const char* raw;
    const char* path;
    const char* keyHeader;
    std::string keyValue; // as the header carries the key "sk-test"
    // Both samples carry the same SQL in different wrapping: Claude's sits in a ```sql fence,
    // Grok's is bare text. Tests can therefore expect the identical editor text, SELECT name FROM
    // users, whichever provider answered.
    std::string goodReply;
};

// The order matters to callers: other tests take front() for the Claude reply and back() for the
// Grok reply, so a new provider belongs between the two.
std::vector<ProviderCase> providerCases() {
    return {
        {LLMProvider::claude, "claude", "/v1/messages", "x-api-key", "sk-test",
         R"({"content":[{"type":"text","text":"```sql\nSELECT name FROM users\n```"}]})"},
        {LLMProvider::grok, "grok", "/v1/chat/completions", "Authorization", "Bearer sk-test",
         R"({"choices":[{"message":{"role":"assistant","content":"SELECT name FROM users"}}]})"},
    };
}

test::ScriptedReply answer(int status, std::string body) {
    return {status, std::move(body), {}};
}

// A null model, the default argument, leaves the model setting unwritten so the reader falls back
// to its default. An empty but non-null string would be stored as an empty model, which is a
// different case.
void choose(LLMProvider provider, const QString& model = {}) {
    QSettings settings(QStringLiteral("Velm"), QStringLiteral("Velm"));
    settings.setValue("velm.llm.provider", QString::fromStdString(std::string(rawValue(provider))));
    if (!model.isNull())
        settings.setValue("velm.llm.model." + QString::fromStdString(std::string(rawValue(provider))), model);
}

// Sends real key events instead of setting the text, so whatever listens to typing, such as the
// completer and the placeholder, reacts as it would for a user. The cursor goes to the end first,
// so the text is appended to what is already there.
void typeInto(QPlainTextEdit* editor, const QString& text) {
    editor->setFocus();
    QTextCursor cursor = editor->textCursor();
    cursor.movePosition(QTextCursor::End);
    editor->setTextCursor(cursor);
    QTest::keyClicks(editor, text);
}

} // namespace

class AssistantTests : public QObject {
    Q_OBJECT

    std::shared_ptr<MemorySecretBackend> keychain;
    std::unique_ptr<test::TempFolder> folder;
    test::ScriptedDialogs dialogs;
    OpenDatabaseRegistry registry;

    // The fixture mixes kinds on purpose: completion must offer the tables and the view but leave
    // out the index users_name.
    std::shared_ptr<test::FakeDatabase> shop() {
        auto database = std::make_shared<test::FakeDatabase>();
        database->objects = {{SchemaObject::Kind::table, "users", std::nullopt, "main"},
                             {SchemaObject::Kind::table, "orders", std::nullopt, "main"},
                             {SchemaObject::Kind::view, "names", std::nullopt, "main"},
                             {SchemaObject::Kind::index, "users_name", std::nullopt, "main"}};
        // The name column comes before id here, while the pane's completion is expected to list id
        // first, which shows that the candidates are sorted and not passed on in table order.
        database->tableColumns["users"] = {{1, "name", "text", false, std::nullopt, 0},
                                           {2, "id", "int", true, std::nullopt, 1}};
        return database;
    }

    // The returned pointer is not owned by the caller. A closed window is deleted once events run,
    // as the QPointer check in the silent peer test shows, so it must not be used after close().
    WorkspaceWindow* openWorkspace(std::shared_ptr<SQLDatabase> database) {
        return test::openWorkspace(registry, dialogs, std::move(database), (folder->path() / "shop").string());
    }

    // The options are shared by the whole process and all three fields are replaced at once. The
    // server has to stay alive for as long as a request may be sent to it; cleanup() puts the
    // defaults back.
    void pointAt(const test::LoopbackHTTPServer& server, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        AssistantRequest::options() = {nullptr, timeout, server.baseURL()};
    }

private slots:
    // Qt Test runs this before each test function. A new keychain, folder and set of dialogs plus
    // cleared settings keep one test's provider, model or key from deciding the result of the
    // next.
    void init() {
        keychain = std::make_shared<MemorySecretBackend>();
        KeychainStore::setBackend(keychain);
        folder = std::make_unique<test::TempFolder>();
        dialogs = test::ScriptedDialogs();
        QSettings(QStringLiteral("Velm"), QStringLiteral("Velm")).clear();
    }
    // Qt Test calls this even after a failed check, which returns early from the test function.
    // That is why the global options and the keychain backend are reset here and not at the end of
    // the tests.
    void cleanup() {
        AssistantRequest::options() = {};
        KeychainStore::setBackend(nullptr);
        folder.reset();
    }

    void settingsReadersFallBackToClaudeAndTheDefaultModel() {
        struct Case {
            // A null string means that the setting is absent, which differs from a stored blank
            // one. Both kinds appear below, and both must lead to the default model.
            QString provider, model;
            LLMProvider expected;
            std::string expectedModel;
        };
        const Case cases[] = {
            {{}, {}, LLMProvider::claude, "claude-sonnet-4-5"},
            {"Grok", {}, LLMProvider::claude, "claude-sonnet-4-5"}, // raw values are exact
            {"mistral", "  ", LLMProvider::claude, "claude-sonnet-4-5"},
            {"grok", {}, LLMProvider::grok, "grok-4"},
            {"grok", " grok-3 ", LLMProvider::grok, " grok-3 "}, // kept as typed
            {"claude", "\n", LLMProvider::claude, "claude-sonnet-4-5"},
        };
        for (const Case& c : cases) {
            QSettings settings(QStringLiteral("Velm"), QStringLiteral("Velm"));
            settings.clear();
            if (!c.provider.isNull())
                settings.setValue("velm.llm.provider", c.provider);
            // The model is stored under the provider the reader should settle on, not the one
            // written in the settings. For "mistral" with two spaces the key is
            // velm.llm.model.claude, so the row tests both the unknown provider and the blank
            // model.
            if (!c.model.isNull())
                settings.setValue(QStringLiteral("velm.llm.model.") + QString::fromStdString(std::string(rawValue(c.expected))),
                                  c.model);
            QCOMPARE(storedLLMProvider(), c.expected);
            QCOMPARE(storedLLMModel(c.expected), c.expectedModel);
        }
    }

    // The settings open on the window that asked for them, with every label and button whole.
    void settingsOpenOnTheirWindowWithEveryControlWhole() {
        QWidget owner;
        owner.setGeometry(280, 420, 320, 200);
        owner.show();
        AISettingsController* settings = showAISettingsWindow(&owner);
        const QRect area = settings->screen()->availableGeometry();
        QVERIFY(area.contains(settings->frameGeometry()));
        // The owner spans 280 to 600 across and 420 to 620 down, so its centre is near (440, 520).
        // The settings frame must cover that point while staying wholly on the screen.
        QVERIFY(settings->frameGeometry().contains(owner.frameGeometry().center()));
        // findChildren also returns nested widgets, whose own positions are relative to their
        // parents. mapTo turns them into window coordinates before the comparison, and hidden
        // controls are skipped.
        for (QWidget* child : settings->findChildren<QWidget*>())
            if (child->isVisible() && (qobject_cast<QLabel*>(child) || qobject_cast<QPushButton*>(child)))
                QVERIFY2(settings->rect().contains(QRect(child->mapTo(settings, QPoint(0, 0)), child->size())),
                         qPrintable(child->objectName()));
        settings->close();
    }

    void settingsWindowKeepsTheKeyInTheKeychainOnly() {
        // The capital letter makes this an unknown raw value, so the window has to show Claude
        // with its default model and not Grok.
        QSettings(QStringLiteral("Velm"), QStringLiteral("Velm")).setValue("velm.llm.provider", "Grok");
        AISettingsController* window = showAISettingsWindow();
        QCOMPARE(showAISettingsWindow(), window); // one window for the process
        QVERIFY(window->isVisible());
        QCOMPARE(window->windowTitle(), QStringLiteral("AI Settings"));
        QCOMPARE(window->providerPopup()->currentText(), QStringLiteral("Claude"));
        QCOMPARE(window->modelField()->text(), QStringLiteral("claude-sonnet-4-5"));
        QCOMPARE(window->keyField()->text(), QString());
        QCOMPARE(window->keyField()->echoMode(), QLineEdit::Password);
        QCOMPARE(window->status()->text(), QStringLiteral("The key stays in the keyring."));

        // Grok with a model and a key.
        window->providerPopup()->setCurrentIndex(1);
        // Called directly after the index is set in code, so the fields are refilled without
        // relying on which combo box signal a change made in code would raise.
        window->loadProvider();
        QCOMPARE(window->modelField()->text(), QStringLiteral("grok-4"));
        window->modelField()->setText(QStringLiteral(" grok-3-mini"));
        // The spaces and the newline around the key must be gone in the keychain, while the
        // leading space of the model above is kept as typed.
        window->keyField()->setText(QStringLiteral("  xai-secret-key \n"));
        window->findChild<QPushButton*>("saveKey")->click();
        QCOMPARE(window->status()->text(), QStringLiteral("Saved the Grok key."));
        QSettings settings(QStringLiteral("Velm"), QStringLiteral("Velm"));
        QCOMPARE(settings.value("velm.llm.provider").toString(), QStringLiteral("grok"));
        QCOMPARE(settings.value("velm.llm.model.grok").toString(), QStringLiteral(" grok-3-mini"));
        QCOMPARE(KeychainStore::llmKey(LLMProvider::grok), std::string("xai-secret-key"));
        // Forces pending settings to disk. Without it the file read below could be older than the
        // save, and the search for the key would prove nothing.
        settings.sync();
        for (const QString& name : settings.allKeys())
            QVERIFY(!settings.value(name).toString().contains("xai-secret-key"));
        // The values were searched through the settings reader; this searches the raw bytes of the
        // file, which would also reveal a key stored in the name of an entry.
        QFile file(settings.fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains("xai-secret-key"));

        // Switching providers reloads the fields and drops unsaved edits; an empty model is kept
        // empty in the window while the reader falls back; an empty key removes the stored one.
        KeychainStore::saveLLMKey("old-claude-key", LLMProvider::claude);
        // The Claude key was put in the keychain without the window's help, so seeing it in the
        // field shows that loadProvider() reads the keychain again and does not reuse earlier
        // contents.
        window->providerPopup()->setCurrentIndex(0);
        window->loadProvider();
        QCOMPARE(window->keyField()->text(), QStringLiteral("old-claude-key"));
        window->modelField()->clear();
        window->keyField()->clear();
        window->findChild<QPushButton*>("saveKey")->click();
        QCOMPARE(window->status()->text(), QStringLiteral("Saved the Claude key."));
        QCOMPARE(KeychainStore::llmKey(LLMProvider::claude), std::string());
        QCOMPARE(storedLLMModel(LLMProvider::claude), std::string("claude-sonnet-4-5"));
        // Going to Grok and back overwrites the field in between, so the empty text found
        // afterwards must come from the stored setting and is not just left over from clear().
        window->providerPopup()->setCurrentIndex(1);
        window->loadProvider();
        window->providerPopup()->setCurrentIndex(0);
        window->loadProvider();
        QCOMPARE(window->modelField()->text(), QString());

        // A keychain failure saves nothing else.
        keychain->failStores("The keyring is locked.");
        // From here on storing fails, though loading a provider still works. The save has to
        // attempt the keychain before it touches the settings, or the provider and model would
        // change without their key.
        window->providerPopup()->setCurrentIndex(1);
        window->loadProvider();
        window->modelField()->setText(QStringLiteral("other"));
        window->keyField()->setText(QStringLiteral("new-key"));
        window->findChild<QPushButton*>("saveKey")->click();
        QCOMPARE(window->status()->text(), QStringLiteral("The keyring is locked."));
        // The last successful save was for Claude, so this value shows two things: picking Grok in
        // the popup writes nothing by itself, and the failed save did not write it either.
        QCOMPARE(QSettings(QStringLiteral("Velm"), QStringLiteral("Velm")).value("velm.llm.provider").toString(), QStringLiteral("claude"));
        QCOMPARE(QSettings(QStringLiteral("Velm"), QStringLiteral("Velm")).value("velm.llm.model.grok").toString(), QStringLiteral(" grok-3-mini"));
        // Under Velm's own name in the user's configuration folder.
        QSettings(QStringLiteral("Velm"), QStringLiteral("Velm")).sync();
        QVERIFY(QFile::exists(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Velm/Velm.conf")));

        // Escape closes; the next showing keeps what the fields held.
        window->activateWindow();
        // The key goes to the focusable field and not to the window, so the test also covers
        // Escape getting from a line edit to the window that closes.
        QTest::keyClick(window->keyField(), Qt::Key_Escape);
        QVERIFY(!window->isVisible());
        QCOMPARE(showAISettingsWindow(), window);
        // This text was never saved because the keychain refused. Its survival shows that
        // reopening does not reload the fields from the settings.
        QCOMPARE(window->modelField()->text(), QStringLiteral("other"));
        window->close();
    }

    void eachProviderIsAskedInItsOwnShapeAndItsSQLReachesTheEditor() {
        for (const ProviderCase& c : providerCases()) {
            QSettings(QStringLiteral("Velm"), QStringLiteral("Velm")).clear();
            test::LoopbackHTTPServer server([&](const test::RecordedRequest&) { return answer(200, c.goodReply); });
            pointAt(server);
            choose(c.provider, QStringLiteral("model-x"));
            KeychainStore::saveLLMKey("sk-test", c.provider);
            auto database = shop();
            WorkspaceWindow* window = openWorkspace(database);
            // This text is what the prompt must later contain as the current query, and the reply
            // must then replace it.
            window->currentQueryPane()->setEditorText(QStringLiteral("SELECT 1"));
            // The pane has to be on show first: isVisible() is false for a child of a hidden
            // widget, which would make the placeholder checks meaningless.
            window->sideSwitch()->segment(1)->click();
            AssistantPane* pane = window->assistant();
            QCOMPARE(pane->modelLabel()->text(), QString::fromStdString(std::string(title(c.provider))) + " \u00b7 model-x");
            QVERIFY(pane->placeholder()->isVisible());

            // The surrounding spaces are deliberate; the transcript is expected to show the
            // request without them.
            typeInto(pane->input(), QStringLiteral("  names of @users->name "));
            QVERIFY(!pane->placeholder()->isVisible());
            pane->findChild<QPushButton*>("send")->click();
            // Sent from a worker thread: the window answers while the request is out.
            QCOMPARE(pane->status()->text(), QString::fromStdString("Asking " + std::string(title(c.provider)) + "\u2026"));
            QCOMPARE(pane->input()->toPlainText(), QString());
            QVERIFY(pane->placeholder()->isVisible());
            // QTRY_COMPARE keeps the event loop running while it polls, which lets the worker's
            // reply reach the window. Once the status reads Ready, the editor and transcript are
            // already updated and can be compared directly.
            QTRY_COMPARE(pane->status()->text(), QStringLiteral("Ready"));
            QCOMPARE(window->currentQueryPane()->editor()->toPlainText(), QStringLiteral("SELECT name FROM users"));
            QCOMPARE(pane->transcript()->toPlainText(),
                     QStringLiteral("You: names of @users->name\n\nAssistant: The query is in the editor."));

            const std::vector<test::RecordedRequest> requests = server.requests();
            QCOMPARE(requests.size(), size_t(1));
            const test::RecordedRequest& request = requests.front();
            QCOMPARE(request.method, std::string("POST"));
            QCOMPARE(request.target, std::string(c.path));
            // The expected value is the whole header as sent, so Grok's must include the Bearer
            // prefix while Claude's is the bare key.
            QCOMPARE(request.header(c.keyHeader), std::optional<std::string>(c.keyValue));
            QCOMPARE(request.header("content-type"), std::optional<std::string>("application/json"));
            const nlohmann::json body = nlohmann::json::parse(request.body);
            QCOMPARE(body.at("model").get<std::string>(), std::string("model-x"));
            // Both providers carry the prompt in the first message's content, so one set of checks
            // serves both. The column line among them comes from the table columns set in shop().
            const std::string prompt = body.at("messages").at(0).at("content").get<std::string>();
            QVERIFY(prompt.find("SELECT 1") != std::string::npos);   // the current query
            QVERIFY(prompt.find("names of @users->name") != std::string::npos);
            QVERIFY(prompt.find("Column users.name: text") != std::string::npos); // the schema context
            QVERIFY(prompt.find("sk-test") == std::string::npos);    // the key only in its header
            window->close();
        }
    }

    void providerFailuresLandInTheStatusLine() {
        struct Case {
            const char* name;
            LLMProvider provider;
            bool storeKey;
            int status;
            std::string body;
            QString expected;
            bool sent;
        };
        // The row without a key has a 200 status that is never served, since nothing may be sent.
        // The 204 row shows that a success code alone is not enough, and the last one is valid
        // JSON that holds no answer.
        const Case cases[] = {
            {"no key", LLMProvider::grok, false, 200, "", "Add an API key for Grok before using AI editing.", false},
            {"401", LLMProvider::claude, true, 401, R"({"error":{"type":"authentication_error"}})",
             "The model request failed (401).", true},
            {"500", LLMProvider::grok, true, 500, "oops", "The model request failed (500).", true},
            {"2xx without a body", LLMProvider::claude, true, 204, "", "The model request failed (204).", true},
            {"no SQL", LLMProvider::grok, true, 200, R"({"choices":[]})", "Grok did not return SQL.", true},
        };
        for (const Case& c : cases) {
            QSettings(QStringLiteral("Velm"), QStringLiteral("Velm")).clear();
            // Saving an empty key removes the stored one, so this both sets up the row without a
            // key and clears what an earlier row left behind.
            KeychainStore::saveLLMKey(c.storeKey ? "sk-test" : "", c.provider);
            test::LoopbackHTTPServer server([&](const test::RecordedRequest&) { return answer(c.status, c.body); });
            pointAt(server);
            choose(c.provider);
            WorkspaceWindow* window = openWorkspace(shop());
            window->currentQueryPane()->setEditorText(QStringLiteral("SELECT 1"));
            AssistantPane* pane = window->assistant();
            // Asks through the flow directly, bypassing the input field and its handling in
            // send().
            window->assistantFlow()->ask("all users");
            QTRY_COMPARE(pane->status()->text(), c.expected);
            QCOMPARE(pane->transcript()->toPlainText(), QStringLiteral("You: all users")); // errors stay out of it
            QCOMPARE(window->currentQueryPane()->editor()->toPlainText(), QStringLiteral("SELECT 1"));
            // Counted only after the final status has appeared, so a request that should have gone
            // out has had the time to be recorded. The row without a key must leave the count at
            // zero.
            QCOMPARE(server.requests().size(), size_t(c.sent ? 1 : 0));
            window->close();
        }

        // A reply that is not JSON says what the reader found.
        KeychainStore::saveLLMKey("sk-test", LLMProvider::claude);
        test::LoopbackHTTPServer html([](const test::RecordedRequest&) { return answer(200, "<html>"); });
        pointAt(html);
        WorkspaceWindow* window = openWorkspace(shop());
        window->assistantFlow()->ask("all users");
        // The words come from the JSON library's exception text. Only this part is matched,
        // because the full message also carries a position and other details.
        QTRY_VERIFY(window->assistant()->status()->text().contains("parse error"));
        window->close();
    }

    void aSilentPeerTimesOutWithoutHoldingTheWindow() {
        KeychainStore::saveLLMKey("sk-test", LLMProvider::claude);
        // A null handler means that the peer takes the request and never answers, so only the 300
        // ms limit can end the wait. That is far below the five seconds QTRY_VERIFY allows by
        // default.
        test::LoopbackHTTPServer silent(nullptr);
        pointAt(silent, std::chrono::milliseconds(300));
        WorkspaceWindow* window = openWorkspace(shop());
        AssistantPane* pane = window->assistant();
        pane->input()->setPlainText(QStringLiteral("count orders"));
        pane->send();
        QCOMPARE(pane->status()->text(), QStringLiteral("Asking Claude\u2026"));
        // The window still takes input while the request waits.
        window->currentQueryPane()->setEditorText(QStringLiteral("SELECT 2"));
        QCOMPARE(window->currentQueryPane()->editor()->toPlainText(), QStringLiteral("SELECT 2"));
        // The error's wording is not pinned down; any text that is neither empty, nor Ready, nor
        // still the asking message will do.
        QTRY_VERIFY(pane->status()->text() != QStringLiteral("Asking Claude\u2026"));
        QVERIFY(!pane->status()->text().isEmpty());
        QVERIFY(!pane->status()->text().contains("Ready"));
        // The text typed during the wait must survive, so a failed request may not restore or
        // replace what the editor held when it was sent.
        QCOMPARE(window->currentQueryPane()->editor()->toPlainText(), QStringLiteral("SELECT 2"));

        // Closing the window before a reply comes drops the reply.
        pane->input()->setPlainText(QStringLiteral("count orders"));
        pane->send();
        // Taken before close() because the window deletes itself later, from the event loop. The
        // test must not touch window or pane after this wait succeeds.
        QPointer<WorkspaceWindow> gone(window);
        window->close();
        QTRY_VERIFY(gone.isNull());
    }

    void thePaneSendsOnlyARequestAndAnswersInANewTabFromATablePane() {
        KeychainStore::saveLLMKey("sk-test", LLMProvider::claude);
        const std::string reply = providerCases().front().goodReply;
        test::LoopbackHTTPServer server([&](const test::RecordedRequest&) { return answer(200, reply); });
        pointAt(server);
        auto database = shop();
        WorkspaceWindow* window = openWorkspace(database);
        AssistantPane* pane = window->assistant();

        // Blank input: the hint, nothing sent, nothing cleared.
        pane->input()->setPlainText(QStringLiteral("  \n "));
        pane->send();
        QCOMPARE(pane->status()->text(), QStringLiteral("Describe the query you want."));
        QCOMPARE(pane->input()->toPlainText(), QStringLiteral("  \n "));
        QCOMPARE(pane->transcript()->toPlainText(), QString());

        // Emits the tree's signal with the model index of orders, which opens the table tab
        // without having to find the row's position on screen.
        window->outline()->doubleClicked(findRow(window->schemaModel(), "orders"));
        QVERIFY(window->currentTablePane());
        // Counted after the table tab has opened, so the one extra tab later can only be the query
        // tab made for the reply.
        const int tabs = window->tabs()->count();
        pane->input()->setPlainText(QStringLiteral("first"));
        pane->send();
        QTRY_COMPARE(pane->status()->text(), QStringLiteral("Ready"));
        QCOMPARE(window->tabs()->count(), tabs + 1);
        QVERIFY(window->currentQueryPane());
        QCOMPARE(window->currentQueryPane()->editor()->toPlainText(), QStringLiteral("SELECT name FROM users"));
        // Sent from a table tab, the request carries no current query.
        QVERIFY(server.requests().front().body.find("SELECT") == std::string::npos);

        // Completion asks the providers afresh each time and opens even for a complete name.
        const size_t schemaCalls = std::count(database->calls.begin(), database->calls.end(), "schemaObjects");
        // The send above emptied the input, so the text before the cursor is exactly @orders.
        typeInto(pane->input(), QStringLiteral("@orders"));
        QVERIFY(pane->input()->completer()->popup()->isVisible());
        QVERIFY(size_t(std::count(database->calls.begin(), database->calls.end(), "schemaObjects")) > schemaCalls);
        // The pane still offers a name that is already complete, unlike the sheet's controller,
        // which gives an empty list in that case.
        QCOMPARE(pane->candidates("@orders"), (std::vector<std::string>{"orders"}));
        QCOMPARE(pane->candidates("@"), (std::vector<std::string>{"names", "orders", "users"})); // no index
        QCOMPARE(pane->candidates("@users->"), (std::vector<std::string>{"id", "name"}));
        // An @ directly after a letter, as in a mail address, does not start a mention.
        QCOMPARE(pane->candidates("a@users"), std::vector<std::string>());
        window->close();
    }

    void sheetCompletionCachesColumnsAndStopsAtACompleteName() {
        int asked = 0;
        // The loader counts its calls in asked, and only users has columns. The table names mix
        // upper and lower case so that the expected order tells a sort that ignores case, orders,
        // UserRoles, users, from one that would put UserRoles first.
        AIEditController controller("SELECT 1", {"orders", "users", "UserRoles"}, [&](const std::string& table) {
            ++asked;
            return table == "users" ? std::vector<TableColumn>{{1, "name", "text", false, std::nullopt, 0},
                                                               {2, "nickname", "text", false, std::nullopt, 0}}
                                    : std::vector<TableColumn>{};
        });
        struct Case {
            // The text in front of the cursor. An empty opens list means that no popup should
            // appear.
            std::string before;
            std::vector<std::string> opens;
        };
        const Case cases[] = {
            {"@", {"orders", "UserRoles", "users"}},
            {"rows of @u", {"UserRoles", "users"}},
            {"@ORDERS", {}},     // already complete, in any case
            {"mail@us", {}},     // no mention right after a letter
            {"@users ", {}},     // a space ends the mention
            {"@users->", {"name", "nickname"}},
            {"@users->n", {"name", "nickname"}},
            {"@users->nick", {"nickname"}},
            {"@users->NickName", {}},
        };
        for (const Case& c : cases)
            QCOMPARE(controller.listToOpen(c.before), c.opens);
        // Four of the rows above look into the columns of users, yet the loader has run once, so
        // the later three were answered from the kept list.
        QCOMPARE(asked, 1); // the column list is read once and kept

        // A text view replaces only the word being completed.
        MentionTextView view;
        view.setPlainText(QStringLiteral("names from @us"));
        view.moveCursor(QTextCursor::End);
        // In "names from @us" the @ is at position 11, so the word starts at 12. Completing
        // replaces "us" from there and leaves the @ in place, giving @users and not @@users.
        QCOMPARE(view.completionStart(), 12);
        view.insertCompletion(QStringLiteral("users"));
        QCOMPARE(view.toPlainText(), QStringLiteral("names from @users"));
    }

    void sheetReplacesTheEditorTextOrStaysOpenWithTheError() {
        KeychainStore::saveLLMKey("sk-test", LLMProvider::grok);
        choose(LLMProvider::grok);
        // Handed out in order, the refusal first and the good reply second. A third request would
        // call front() on an empty vector, so a test step that sends again needs another entry
        // here.
        std::vector<test::ScriptedReply> replies{answer(401, "{}"), answer(200, providerCases().back().goodReply)};
        // The handler can run on another thread than the test, so taking a reply from the vector
        // is guarded.
        std::mutex lock;
        test::LoopbackHTTPServer server([&](const test::RecordedRequest&) {
            std::lock_guard guard(lock);
            test::ScriptedReply next = replies.front();
            replies.erase(replies.begin());
            return next;
        });
        pointAt(server);
        auto database = shop();
        // A table outside main is offered both qualified and bare, which is why audit appears
        // twice in the names expected below.
        database->objects.push_back({SchemaObject::Kind::table, "audit", std::nullopt, "archive"});
        WorkspaceWindow* window = openWorkspace(database);
        QueryPane* query = window->currentQueryPane();
        query->setEditorText(QStringLiteral("SELECT 1"));
        query->findChild<QPushButton*>("ai")->click();
        auto* sheet = window->findChild<AIEditWindow*>();
        QVERIFY(sheet && sheet->isVisible());
        QCOMPARE(sheet->windowTitle(), QStringLiteral("Write Query"));
        QCOMPARE(sheet->controller()->sql(), std::string("SELECT 1"));
        QCOMPARE(sheet->controller()->tableNames(),
                 (std::vector<std::string>{"archive.audit", "audit", "names", "orders", "users"}));

        // Mentioning a table and one of its columns asks for its columns once.
        sheet->instruction()->setPlainText(QStringLiteral("@users and @users->name"));
        // Counts entries in the fake database's call log, so it can be read again after each
        // request to see whether the columns were fetched anew.
        const auto columnCalls = [&] { return std::count(database->calls.begin(), database->calls.end(), "columns users"); };
        sheet->findChild<QPushButton*>("editSQL")->click();
        QCOMPARE(sheet->status()->text(), QStringLiteral("Asking Grok\u2026"));
        QTRY_COMPARE(sheet->status()->text(), QStringLiteral("The model request failed (401)."));
        QVERIFY(sheet->isVisible());
        QCOMPARE(query->editor()->toPlainText(), QStringLiteral("SELECT 1"));
        QCOMPARE(columnCalls(), 1);

        QPointer<AIEditWindow> open(sheet);
        // The instruction is still in the open sheet, so the retry needs no new text. The column
        // count stays at 1 afterwards, showing that the second request reuses the columns already
        // read.
        sheet->findChild<QPushButton*>("editSQL")->click();
        QTRY_VERIFY(open.isNull()); // a good reply ends the sheet
        QCOMPARE(query->editor()->toPlainText(), QStringLiteral("SELECT name FROM users"));
        QCOMPARE(columnCalls(), 1);

        // An empty request is refused before anything is sent.
        query->findChild<QPushButton*>("ai")->click();
        sheet = window->findChild<AIEditWindow*>();
        // A fresh sheet starts with an empty instruction, so this call must stop at the hint. The
        // server's count stays at the two requests made earlier.
        sheet->editSQL();
        QCOMPARE(sheet->status()->text(), QStringLiteral("Describe the query you want."));
        QCOMPARE(server.requests().size(), size_t(2));
        sheet->findChild<QPushButton*>("cancel")->click();
        window->close();
    }

    void aReplyAfterCancelChangesNothing() {
        KeychainStore::saveLLMKey("sk-test", LLMProvider::claude);
        // Holds back the server's answer until the test releases it, which fixes the order:
        // request out, sheet cancelled, reply sent. A shared future lets the handler wait on it in
        // any number of calls.
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        const std::string reply = providerCases().front().goodReply;
        test::LoopbackHTTPServer server([&](const test::RecordedRequest&) {
            released.wait();
            return answer(200, reply);
        });
        pointAt(server);
        WorkspaceWindow* window = openWorkspace(shop());
        QueryPane* query = window->currentQueryPane();
        query->setEditorText(QStringLiteral("SELECT 1"));
        query->findChild<QPushButton*>("ai")->click();
        QPointer<AIEditWindow> sheet(window->findChild<AIEditWindow*>());
        QPointer<AIEditController> controller(sheet->controller());
        sheet->instruction()->setPlainText(QStringLiteral("everything"));
        sheet->editSQL();
        // Waits until the server has the request, so that the cancel truly comes while a reply is
        // pending and not before anything was sent. The request is recorded while the handler is
        // still blocked.
        QTRY_COMPARE(server.requests().size(), size_t(1));
        sheet->findChild<QPushButton*>("cancel")->click();
        // Both objects must be gone before the reply is released; otherwise the test could not
        // tell a dropped reply from one that found a living sheet.
        QTRY_VERIFY(sheet.isNull() && controller.isNull()); // nothing left for the reply to reach
        release.set_value();

        // An ended controller ignores a reply that reaches it anyway.
        std::string replaced;
        AIEditController ended("", {}, [](const std::string&) { return std::vector<TableColumn>(); });
        // This callback is how new SQL leaves a controller, so a string that stays empty shows
        // that handleReply() did nothing once end() had been called.
        ended.onReplace = [&](const std::string& sql) { replaced = sql; };
        ended.end();
        ended.handleReply({std::string("DROP TABLE users"), {}});
        QCOMPARE(replaced, std::string());
        QCOMPARE(query->editor()->toPlainText(), QStringLiteral("SELECT 1"));
        window->close();
    }
};

// Supplies the program's entry point. The moc file is included after it because a class with
// Q_OBJECT declared in a .cpp needs its generated code compiled in the same unit.
VELM_WIDGET_TEST_MAIN(AssistantTests)
#include "AssistantTests.moc"
