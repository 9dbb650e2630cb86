// The desktop host's services in real Qt WebEngine pages, called the way the web application calls
// them: pop-out windows, targeted events, the capability's window gate, and notifications through
// a notification server on the test's private session bus (run under dbus-run-session).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QJsonArray>
#include <QProcess>

#include <memory>

#include "gpu_recovery/gpu_recovery.h"
#include "lib/manifest.h"
#include "page_support.h"
#include "platform/qt/qt_app_context.h"
#include "platform/qt/services/desktop_services.h"
#include "platform/qt/services/global_shortcut_service.h"
#include "platform/qt/web_window.h"
#include "services_fixture.h"
#include "support.h"
#include "source_tree.h"

#include <xcb/xcb.h>

// Last: its macros (None, Success, …) must not meet the headers above.
#include <X11/X.h>

namespace dariv {
namespace {

using test::await_js;
using test::eval_js;
using test::wait_for_document;
using test::wait_until;

// `text` as a JavaScript string literal.
QString js_string(const QString& text) {
  // JSON does the quoting: the text a"b becomes the array ["a\"b"], and cutting the first and last
  // character removes the brackets and leaves "a\"b". Putting text into a script without this
  // would let a quote in it end the literal.
  return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// Calls `name` with `args` (JSON text) from the page: {"ok": …, "value"|"error": …}.
QJsonObject call(WebWindow* window, const QString& name, const QString& args = QStringLiteral("{}")) {
  // The arguments are quoted a second time because the bridge takes them as JSON text, not as an
  // object. The call returns once the promise has settled; if the page goes away first, the object
  // is empty and "ok" reads as false.
  return await_js(window->page(),
                  QStringLiteral("window.__DARIV_BRIDGE__.invoke(%1, %2)").arg(js_string(name), js_string(args)));
}

// Records the page's host events in window.events.
void record_events(WebWindow* window) {
  // Each event is kept as a [name, payload] pair in order of arrival. What was sent before this
  // call is not in the list, so tests call it before they trigger anything. The closing 0 gives
  // eval_js a plain value to turn into JSON.
  eval_js(window->page(),
          "(window.events = [], window.__DARIV_BRIDGE__.onEvent((e, p) => window.events.push([e, p])), 0)");
}

// Each test gets a fresh context with the desktop services installed, and opens the windows it
// needs through open(). The tests then speak to the services from inside a page with call().
class ServicesTest : public test::DesktopServicesTest {
 protected:
  void SetUp() override {
    // The test's own name becomes its data folder, so files and databases of different tests stay
    // apart.
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    start(QString::fromUtf8(info->name()), [this] { ++restarts_released_; });
  }

  // Opens a window directly through the context, without the checks a page's own create call
  // meets; that is how a test gets one labelled "evil". It uses EXPECT because an ASSERT needs a
  // function returning void.
  WebWindow* open(const std::string& label) {
    WindowConfig config;
    config.label = label;
    config.page = "bridge.html";
    WebWindow* window = ctx_->open_window(config);
    EXPECT_TRUE(window);
    EXPECT_TRUE(wait_for_document(window, "window.externalRan === true")) << label;
    return window;
  }

  int restarts_released_ = 0;
};

// Follows pop-outs from the page's create call to the close that waits for their page, with the
// refused requests in between. Main must outlive them all.
TEST_F(ServicesTest, PopOutsOpenWithTheirLabelsAndPagesAndCloseAlone) {
  WebWindow* main = open("main");
  // One label for each of the two prefixes a page may use, thread- and compose-. The query after
  // the page name has to survive into the address.
  for (const auto& [label, page] : std::vector<std::pair<QString, QString>>{
           {"thread-abc", "bridge.html?thread=abc"}, {"compose-1734180000000", "bridge.html?compose=1"}}) {
    const QJsonObject made = call(main, "plugin:window|create",
                                  QStringLiteral(R"({"label":"%1","url":"%2","title":"Popout"})").arg(label, page));
    ASSERT_TRUE(made.value("ok").toBool()) << made.value("error").toString().toStdString();
    WebWindow* popout = ctx_->web_window(label.toStdString());
    ASSERT_TRUE(popout);
    ASSERT_TRUE(wait_for_document(popout, "window.externalRan === true"));
    // The relative page name is resolved against the application's own origin, with the query
    // intact.
    EXPECT_EQ(eval_js(popout->page(), "location.href").toString(), "dariv://localhost/" + page);
    EXPECT_TRUE(popout->isVisible());
    // The pop-out's own page has the bridge and names itself.
    EXPECT_EQ(call(popout, "plugin:window|current").value("value").toString(), label);
  }
  // The comparison depends on order: the list comes sorted by label, although main was opened
  // first and the compose window last.
  EXPECT_EQ(call(main, "plugin:window|list").value("value").toArray(),
            (QJsonArray{"compose-1734180000000", "main", "thread-abc"}));

  // Asked to, a pop-out opens in the middle of the screen's free area.
  const QJsonObject centred = call(main, "plugin:window|create",
                                   R"({"label":"compose-2","url":"bridge.html","width":500,"height":400,"center":true})");
  ASSERT_TRUE(centred.value("ok").toBool()) << centred.value("error").toString().toStdString();
  WebWindow* middle = ctx_->web_window("compose-2");
  ASSERT_TRUE(middle);
  // Compares the two centre points. With whole pixels a centre can be rounded either way, so a
  // total offset of up to 2 is accepted.
  const QPoint off = middle->geometry().center() - middle->screen()->availableGeometry().center();
  EXPECT_LE(off.manhattanLength(), 2) << off.x() << "," << off.y();
  // A pop-out's close first lets its page send what waits out its undo delay: the window goes out
  // of sight at once and away once its page has answered, as a page answers before a quit.
  listen_for_exit_ready(ctx_->plugins());
  // The call succeeds while the window still exists: success means that the close has begun, not
  // that it is done.
  ASSERT_TRUE(call(main, "plugin:window|close", R"({"label":"compose-2"})").value("ok").toBool());
  EXPECT_TRUE(wait_until([&] { return !middle->isVisible(); }));
  // An ASSERT, since the next line uses `middle`, which would dangle if the window were already
  // gone.
  ASSERT_TRUE(ctx_->web_window("compose-2")) << "closed before its page answered";
  // The test answers in the page's place, from the closing window itself. The window may vanish
  // before this call settles, so its result is not checked; `middle` must not be used after the
  // wait below.
  call(middle, "plugin:event|emit", R"({"event":"dariv-exit-ready","payload":null})");
  EXPECT_TRUE(wait_until([&] { return !ctx_->web_window("compose-2"); }));

  struct Refused {
    QString args, error;
  };
  // One row for each reason to refuse: a label in use, a label without an allowed prefix, a
  // foreign address, and a relative path that climbs out of the application's pages.
  for (const auto& r : std::vector<Refused>{
           {R"({"label":"thread-abc","url":"bridge.html"})", "a window labelled thread-abc already exists"},
           {R"({"label":"evil","url":"bridge.html"})", "only compose-* and thread-* windows can be created"},
           {R"({"label":"thread-x","url":"https://example.com/"})", "the page must be one of the application's own"},
           {R"({"label":"thread-y","url":"../secret.html"})", "the page must be one of the application's own"},
       })
    EXPECT_EQ(call(main, "plugin:window|create", r.args).value("error").toString(), r.error) << r.args.toStdString();

  // Hiding, resizing and retitling are not granted: a page cannot hide a window from the user.
  for (const char* command : {"hide", "set_size", "set_title", "unminimize"})
    EXPECT_EQ(call(main, QStringLiteral("plugin:window|") + command).value("error").toString(),
              QStringLiteral("unknown window command ") + command);

  // Taken before the close, because the pointer is still needed while the window is hidden and
  // waiting for its page.
  WebWindow* thread = ctx_->web_window("thread-abc");
  const QJsonObject closed = call(main, "plugin:window|close", R"({"label":"thread-abc"})");
  ASSERT_TRUE(closed.value("ok").toBool()) << closed.value("error").toString().toStdString();
  EXPECT_TRUE(wait_until([&] { return !thread->isVisible(); }));
  call(thread, "plugin:event|emit", R"({"event":"dariv-exit-ready","payload":null})");
  EXPECT_TRUE(wait_until([&] { return !ctx_->web_window("thread-abc"); }));
  // Closing the last thread window must leave main and the other pop-out alone, so both main's
  // visibility and the remaining list are checked.
  ASSERT_TRUE(ctx_->web_window("main"));
  EXPECT_TRUE(main->isVisible());
  EXPECT_EQ(call(main, "plugin:window|list").value("value").toArray(), (QJsonArray{"compose-1734180000000", "main"}));
  // Without a label the command describes the window that asks, hence "main" in the answer.
  const QJsonObject state = call(main, "plugin:window|state");
  ASSERT_TRUE(state.value("ok").toBool()) << state.value("error").toString().toStdString();
  EXPECT_EQ(state.value("value").toObject().value("label").toString(), "main");
  EXPECT_FALSE(state.value("value").toObject().value("minimized").toBool());
}

// Separates two refusals: a bad edge is reported by name, while a good edge gets past that check
// and fails only because no mouse button is held.
TEST_F(ServicesTest, AResizeStartsOnlyFromANamedEdgeAndAMoveOrResizeOnlyWhilePressed) {
  WebWindow* main = open("main");
  // Starts with the quote that closes the name, so a row adds only the name itself: "middle"
  // gives: unknown edge "middle": one of top, bottom and so on.
  const QString unknown = QStringLiteral(
      "\": one of top, bottom, left, right, top-left, top-right, bottom-left, bottom-right");
  struct Refused {
    QString args, error;
  };
  // A number counts as no edge at all, while an empty string is an edge with an unknown name.
  // Names match exactly, so neither "Top" nor "left-top" stands for a known one.
  for (const auto& r : std::vector<Refused>{
           {"{}", "missing the argument `edge`"},
           {R"({"edge":3})", "missing the argument `edge`"},
           {R"({"edge":"middle"})", "unknown edge \"middle" + unknown},
           {R"({"edge":"Top"})", "unknown edge \"Top" + unknown},
           {R"({"edge":"left-top"})", "unknown edge \"left-top" + unknown},
           {R"({"edge":""})", "unknown edge \"" + unknown},
       })
    EXPECT_EQ(call(main, "plugin:window|start_resizing", r.args).value("error").toString(), r.error)
        << r.args.toStdString();

  // A named edge passes; with no button held there is no press to resize with (the page's press
  // can be over by the time its call arrives), and nothing may follow the pointer. The resize
  // itself needs a window manager: the whole-program test has one.
  for (const char* edge : {"top", "bottom", "left", "right", "top-left", "top-right", "bottom-left", "bottom-right"})
    EXPECT_EQ(call(main, "plugin:window|start_resizing", QStringLiteral(R"({"edge":"%1"})").arg(QLatin1String(edge)))
                  .value("error")
                  .toString(),
              "the mouse button is not pressed")
        << edge;
  // Moving the window has the same condition but takes no edge.
  EXPECT_EQ(call(main, "plugin:window|start_dragging").value("error").toString(), "the mouse button is not pressed");
}

// Main is treated differently from a pop-out: the page's close succeeds, yet the window and its
// page remain.
TEST_F(ServicesTest, ThePagesCloseOfMainPutsItAwayLikeTheCloseButton) {
  WebWindow* main = open("main");
  // Becomes null if the window is deleted, so the check below can tell without touching freed
  // memory.
  QPointer<WebWindow> alive(main);
  const QJsonObject closed = call(main, "plugin:window|close");
  ASSERT_TRUE(closed.value("ok").toBool()) << closed.value("error").toString().toStdString();
  // Plain Xvfb has no tray host: main goes to the task bar, and the program goes on.
  ASSERT_TRUE(alive);
  EXPECT_EQ(ctx_->web_window("main"), main);
  // The state is a set of flags, so the minimized bit is tested by itself and may stand beside
  // others, such as maximized.
  EXPECT_TRUE(main->windowState() & Qt::WindowMinimized);
  // A script that still returns its result proves the page was neither discarded nor stopped.
  EXPECT_EQ(eval_js(main->page(), "1 + 1").toInt(), 2) << "its page runs on";
}

// Three windows tell the routes apart: thread sends to main alone, main sends to all, and evil,
// which the capability does not name, shows what such a window may hear and call.
TEST_F(ServicesTest, EventsReachAllWindowsOrTheTargetOnlyAndUnknownWindowsReachNoService) {
  WebWindow* main = open("main");
  WebWindow* thread = open("thread-7");
  WebWindow* evil = open("evil");
  // All three pages record before the first event is sent; otherwise an empty list could just mean
  // that nobody was listening.
  for (WebWindow* w : {main, thread, evil}) record_events(w);
  ASSERT_TRUE(call(thread, "plugin:event|emit_to", R"({"target":"main","event":"dariv-open-compose","payload":{"to":"a@b"}})")
                  .value("ok")
                  .toBool());
  // Sent after the targeted event, so it also serves as a marker: once it has arrived, an earlier
  // event on its way to the wrong window would be expected in the list too.
  ASSERT_TRUE(call(main, "plugin:event|emit", R"({"event":"dariv-sync-done","payload":null})").value("ok").toBool());
  EXPECT_TRUE(wait_until([&] { return eval_js(evil->page(), "window.events.length").toInt() == 1; }));
  // Main has both events in the order they were sent, including the one it emitted itself: a
  // broadcast also goes back to its sender.
  EXPECT_EQ(eval_js(main->page(), "JSON.stringify(window.events)").toString(),
            R"([["dariv-open-compose",{"to":"a@b"}],["dariv-sync-done",null]])");
  EXPECT_EQ(eval_js(thread->page(), "JSON.stringify(window.events)").toString(), R"([["dariv-sync-done",null]])");

  // A window the capability does not name calls the host's commands, but no service.
  EXPECT_EQ(call(evil, "plugin:event|emit", R"({"event":"x"})").value("error").toString(),
            "plugin:event|emit not allowed in window `evil`");
  // The label thread-1 would be acceptable from main, so this refusal depends on the window that
  // asks and not on what it asks for.
  EXPECT_EQ(call(evil, "plugin:window|create", R"({"label":"thread-1","url":"bridge.html"})").value("error").toString(),
            "plugin:window|create not allowed in window `evil`");
  // A host command, without the plugin prefix, stays open to this window.
  EXPECT_TRUE(call(evil, "log_frontend_event", R"({"level":"info","message":"still here"})").value("ok").toBool());
  // Host events cannot be forged by a page.
  EXPECT_EQ(call(main, "plugin:event|emit", R"({"event":"notification-action"})").value("error").toString(),
            "event notification-action is sent by the host only");
}

// The test notification server on this test's session bus, with its further arguments.
void start_notification_server(QProcess& server, const QStringList& options = {}) {
  // Debian's interpreter, which has python3-dbus, whatever else comes first on the PATH.
  server.setProgram(QStringLiteral("/usr/bin/python3"));
  server.setArguments(QStringList{QString::fromStdString(dariv::test::source_path("tests/desktop/notification_server.py"))} + options);
  // Returns before the server is on the bus. Callers wait for its "ready" line before they use
  // notifications.
  server.start();
}

// A whole line of the server's, however its bytes arrive; empty when none comes.
QByteArray next_server_line(QProcess& server) {
  // A line already buffered is taken at once. Otherwise up to 50 ms are spent waiting for bytes,
  // and the test is repeated because those bytes may be only part of a line.
  if (!wait_until([&] { return server.canReadLine() || (server.waitForReadyRead(50) && server.canReadLine()); }))
    return QByteArray();
  // The line ending is still included; the callers search the text or parse it as JSON, where it
  // does no harm.
  return server.readLine();
}

// Runs the whole round trip: the page registers actions and notifies, the server reports what it
// received and clicks, and the click returns to the page as an event.
TEST_F(ServicesTest, NotificationActionsComeBackToThePage) {
  QProcess server;
  start_notification_server(server);
  auto next_line = [&server] { return next_server_line(server); };
  // The server must own its place on the bus before the page asks about permission, since
  // permission here follows from a server being present.
  ASSERT_TRUE(next_line().contains("ready")) << server.readAllStandardError().toStdString();

  WebWindow* main = open("main");
  // The server clicks by itself, so recording has to be on before the notification is shown.
  record_events(main);
  EXPECT_EQ(call(main, "plugin:notification|is_permission_granted").value("value"), QJsonValue(true));
  EXPECT_EQ(call(main, "plugin:notification|request_permission").value("value").toString(), "granted");
  // The notification below refers to these actions by the type's id, "reminder", so the type must
  // be registered first. The non-ASCII titles also check that text passes unharmed through JSON
  // and the bus.
  const QJsonObject registered = call(main, "plugin:notification|register_action_types", R"({"types":[
      {"id":"reminder","actions":[{"id":"snooze","title":"Snooza"},{"id":"open","title":"Öppna"}]}]})");
  ASSERT_TRUE(registered.value("ok").toBool()) << registered.value("error").toString().toStdString();
  // The value returned is the notification's id, which is compared with the event further down.
  const QJsonObject shown = call(main, "plugin:notification|notify",
                                 R"({"title":"Möte om 10 min","body":"Planering","actionTypeId":"reminder","extra":{"eventId":"e1"}})");
  ASSERT_TRUE(shown.value("ok").toBool()) << shown.value("error").toString().toStdString();

  const QJsonObject seen = QJsonDocument::fromJson(next_line()).object();
  EXPECT_EQ(seen.value("summary").toString(), "Möte om 10 min");
  // The list is flat, alternating key and label. The "default" pair, with an empty label, comes
  // first and stands for a click on the notification itself; the registered actions follow in
  // their order.
  EXPECT_EQ(seen.value("actions").toArray(), (QJsonArray{"default", "", "snooze", "Snooza", "open", "Öppna"}));

  // The server clicks the last action; the page hears it with the notification it belongs to.
  ASSERT_TRUE(wait_until([&] { return eval_js(main->page(), "window.events.length").toInt() > 0; }));
  // The recorded pair: the event's name at index 0 and its payload at index 1.
  const QJsonArray event = eval_js(main->page(), "window.events[0]").toArray();
  EXPECT_EQ(event[0].toString(), "notification-action");
  const QJsonObject payload = event[1].toObject();
  EXPECT_EQ(payload.value("actionId").toString(), "open");
  // The id ties the click to the notification that notify returned, and `extra` must come back as
  // the page gave it.
  EXPECT_EQ(payload.value("notification").toObject().value("id").toInt(), shown.value("value").toInt());
  EXPECT_EQ(payload.value("notification").toObject().value("extra").toObject().value("eventId").toString(), "e1");

  EXPECT_EQ(call(main, "plugin:notification|notify", R"({"title":"x","actionTypeId":"nope"})").value("error").toString(),
            "unknown action type nope");
  // kill only asks for the end, so the test waits until the process is gone before it checks that
  // permission is no longer reported.
  server.kill();
  server.waitForFinished();
  EXPECT_EQ(call(main, "plugin:notification|is_permission_granted").value("value"), QJsonValue(false));
}

// A server may lack action buttons. Registering types is then refused as a whole, but plain
// notifications must still get through.
TEST_F(ServicesTest, AServerWithoutActionButtonsRefusesActionTypesAndShowsPlainNotifications) {
  QProcess server;
  start_notification_server(server, {QStringLiteral("--no-actions")});
  ASSERT_TRUE(next_server_line(server).contains("ready")) << server.readAllStandardError().toStdString();

  WebWindow* main = open("main");
  // The list mixes a type without actions and one with; the second is enough to have the call
  // refused.
  EXPECT_EQ(call(main, "plugin:notification|register_action_types", R"({"types":[
      {"id":"default","actions":[]},{"id":"email","actions":[{"id":"reply","title":"Svara"}]}]})")
                .value("error")
                .toString(),
            "the notification server shows no action buttons");
  // The refused registration left nothing behind, so a notification naming "email" is turned down
  // as if the type had never been mentioned.
  EXPECT_EQ(call(main, "plugin:notification|notify", R"({"title":"x","actionTypeId":"email"})").value("error").toString(),
            "unknown action type email");
  const QJsonObject plain = call(main, "plugin:notification|notify", R"({"title":"Påminnelse","body":"Offert"})");
  ASSERT_TRUE(plain.value("ok").toBool()) << plain.value("error").toString().toStdString();
  // This is the first line after "ready". Had the refused notification reached the server, its
  // summary "x" would be read here instead.
  const QJsonObject seen = QJsonDocument::fromJson(next_server_line(server)).object();
  EXPECT_EQ(seen.value("summary").toString(), "Påminnelse");
  // Even without buttons the default pair is sent, and nothing else.
  EXPECT_EQ(seen.value("actions").toArray(), (QJsonArray{"default", ""}));
  server.kill();
  server.waitForFinished();
}

// The first visible top-level widget of type T (a dialog the page opened).
template <typename T>
T* shown() {
  // Visibility matters because a closed dialog can stay among the top-level widgets until it is
  // deleted.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) return t;
  // Null while no such dialog is up, which lets callers poll until it appears.
  return nullptr;
}

// Each dialog is opened by a script that only stores its promise. Awaiting it at once would block
// the test, which still has to play the user.
TEST_F(ServicesTest, DialogsAnswerWhenTheUserClosesThemAndTheClipboardRoundTrips) {
  WebWindow* main = open("main");
  // Started, not awaited: the answer comes when the user has chosen.
  eval_js(main->page(), "(window.asked = window.__DARIV_BRIDGE__.invoke('plugin:dialog|confirm', "
                        "JSON.stringify({message: 'Radera kontot?', title: 'Dariv', kind: 'warning'})), 0)");
  ASSERT_TRUE(wait_until([] { return shown<QMessageBox>() != nullptr; }));
  QMessageBox* box = shown<QMessageBox>();
  EXPECT_EQ(box->text(), "Radera kontot?");
  box->button(QMessageBox::Cancel)->click();
  // The stored promise can be awaited after the click: one that has settled already still hands
  // over its value. Cancel arrives as false, not as an error.
  EXPECT_EQ(await_js(main->page(), "window.asked").value("value"), QJsonValue(false));

  // The dialog is opened on the folder data_, so the bare name typed below must come back as this
  // full path.
  const QString target = data_ + "/saved.eml";
  eval_js(main->page(), QStringLiteral("(window.saved = window.__DARIV_BRIDGE__.invoke('plugin:dialog|save', "
                                       "JSON.stringify({defaultPath: %1, filters: [{name: 'Mail', extensions: ['eml']}]})), 0)")
                            .arg(js_string(data_)));
  ASSERT_TRUE(wait_until([] { return shown<QFileDialog>() != nullptr; }));
  QFileDialog* dialog = shown<QFileDialog>();
  // The page's filter name and its list of extensions are turned into Qt's pattern form.
  EXPECT_EQ(dialog->nameFilters(), QStringList{"Mail (*.eml)"});
  // What a user does: type the name into the dialog's own field and press Save.
  auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_TRUE(name);
  name->setText(QStringLiteral("saved.eml"));
  // accept is a protected slot of QFileDialog, so it is called by name. The ASSERT catches a call
  // that did not find it, which would leave the promise pending.
  ASSERT_TRUE(QMetaObject::invokeMethod(dialog, "accept"));
  const QJsonObject saved = await_js(main->page(), "window.saved");
  EXPECT_EQ(saved.value("value").toString(), target) << QJsonDocument(saved).toJson().toStdString();

  // A page writes outside its own folders only where the user picked in a dialog.
  const QString elsewhere = QDir::tempPath() + QStringLiteral("/picked-%1").arg(QCoreApplication::applicationPid());
  ASSERT_TRUE(QDir().mkpath(elsewhere));
  const QString picked = elsewhere + "/kvitto.eml";
  // The same request is made before and after the dialog, so the user's choice is the only thing
  // that differs between refusal and success.
  auto write_picked = [&] {
    return call(main, "plugin:fs|write_text_file", QStringLiteral(R"({"path":%1,"data":"x"})").arg(js_string(picked)));
  };
  // The folder exists and is writable, so this error comes from the path check and not from the
  // file system.
  EXPECT_TRUE(write_picked().value("error").toString().startsWith("forbidden path")) << picked.toStdString();
  eval_js(main->page(), QStringLiteral("(window.picked = window.__DARIV_BRIDGE__.invoke('plugin:dialog|save', "
                                       "JSON.stringify({defaultPath: %1})), 0)")
                            .arg(js_string(elsewhere)));
  ASSERT_TRUE(wait_until([] { return shown<QFileDialog>() != nullptr; }));
  auto* picked_name = shown<QFileDialog>()->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_TRUE(picked_name);
  picked_name->setText(QStringLiteral("kvitto.eml"));
  ASSERT_TRUE(QMetaObject::invokeMethod(shown<QFileDialog>(), "accept"));
  // The promise is awaited before writing again, so the choice has been completed by then.
  EXPECT_EQ(await_js(main->page(), "window.picked").value("value").toString(), picked);
  const QJsonObject written = write_picked();
  EXPECT_TRUE(written.value("ok").toBool()) << QJsonDocument(written).toJson().toStdString();
  QFile back(picked);
  ASSERT_TRUE(back.open(QIODevice::ReadOnly));
  // Reading the file directly shows that the data reached the disk, beyond the "ok" that the page
  // was given.
  EXPECT_EQ(back.readAll(), "x");
  // The folder lies outside the test's data, so it is removed here.
  QDir(elsewhere).removeRecursively();

  // The angle brackets show that the text is carried as plain text and not interpreted as markup.
  ASSERT_TRUE(call(main, "plugin:clipboard|write_text", R"({"text":"kopierad adress <a@b.se>","label":null})")
                  .value("ok")
                  .toBool());
  EXPECT_EQ(call(main, "plugin:clipboard|read_text").value("value").toString(), "kopierad adress <a@b.se>");

  // The opener refuses what is not a mail, phone or web link before anything is opened.
  for (const char* url : {"javascript:alert(1)", "file:///etc/passwd", "dariv://localhost/index.html"})
    EXPECT_TRUE(call(main, "plugin:opener|open_url", QStringLiteral(R"({"url":"%1"})").arg(url))
                    .value("error")
                    .toString()
                    .startsWith("url not allowed by the scope"))
        << url;
  // Opening a file has a path check of its own: this file exists, yet a page may not have it
  // opened.
  EXPECT_TRUE(call(main, "plugin:opener|open_path", R"({"path":"/etc/passwd"})").value("error").toString().startsWith(
      "forbidden path"));
}

// Checks what is handed over, not what a browser would do with it: two links and one file must
// each arrive exactly once and unchanged.
TEST_F(ServicesTest, TheOpenerHandsLinksAndFilesToTheDesktopsOpener) {
  // No browser or mail program can be watched here: a stand-in for the desktop's opener records
  // what it is given instead.
  const QString bin = data_ + "/bin", record = data_ + "/opened.txt";
  ASSERT_TRUE(QDir().mkpath(bin));
  // Both tools are replaced, so the record is complete whichever of them a mail link is given to.
  for (const char* tool : {"xdg-open", "xdg-email"}) {
    QFile script(bin + "/" + tool);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // Adds the first argument as one line. Appending keeps the earlier entries, as each opened
    // item runs the script anew. Only %1 is filled in by arg(); the shell's own $1 stays as it is.
    script.write(QStringLiteral("#!/bin/sh\necho \"$1\" >> '%1'\n").arg(record).toUtf8());
    script.close();
    // Without the execute permission the lookup on PATH would pass over the script.
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  // The folder goes in front so that the scripts are found before installed tools of the same
  // name, and this must happen before the first open call.
  qputenv("PATH", (bin + ":" + qEnvironmentVariable("PATH")).toUtf8());
  const QString file = data_ + "/note.txt";
  // Creates an empty file, so that the path to open exists; it lies in the test's own data folder.
  QFile(file).open(QIODevice::WriteOnly);

  WebWindow* main = open("main");
  for (const QString& args : {QStringLiteral(R"({"url":"mailto:someone@example.se?subject=Hej"})"),
                              QStringLiteral(R"({"url":"https://example.se/unsubscribe?id=1"})")}) {
    const QJsonObject opened = call(main, "plugin:opener|open_url", args);
    EXPECT_TRUE(opened.value("ok").toBool()) << opened.value("error").toString().toStdString();
  }
  const QJsonObject path = call(main, "plugin:opener|open_path", QStringLiteral(R"({"path":%1})").arg(js_string(file)));
  EXPECT_TRUE(path.value("ok").toBool()) << path.value("error").toString().toStdString();
  // Reads the record afresh each time. Until the first script has run there is no file, which
  // counts as no lines.
  auto lines = [&] {
    QFile f(record);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts) : QStringList{};
  };
  // The scripts are processes of their own and may write after the page has its answer, so the
  // test waits for all three lines.
  ASSERT_TRUE(wait_until([&] { return lines().size() >= 3; })) << lines().join(" | ").toStdString();
  QStringList got = lines();
  // The scripts can finish in any order. Sorting makes the comparison stable: "file" comes before
  // "https", and "https" before "mailto".
  got.sort();
  EXPECT_EQ(got, (QStringList{"file://" + file, "https://example.se/unsubscribe?id=1",
                             "mailto:someone@example.se?subject=Hej"}));
}

// Tests the parser by itself, so it needs neither a window nor a grab on the display.
TEST(GlobalShortcut, CombinationsParseToModifiersAndOneKey) {
  struct Case {
    std::string text;
    bool valid;
    unsigned modifiers;
    std::string key;
  };
  // The first five rows cover aliases, letter case and key names: "M" becomes "m", and in "Ctrl++"
  // the second plus is the key, named "plus". The others fail for having no key, two keys, an
  // unknown modifier or no text.
  for (const auto& c : std::vector<Case>{
           {"CmdOrCtrl+Shift+M", true, ControlMask | ShiftMask, "m"},
           {"CommandOrControl+Alt+F5", true, ControlMask | Mod1Mask, "F5"},
           {"Super+space", true, Mod4Mask, "space"},
           {"Ctrl++", true, ControlMask, "plus"},
           {"ctrl+shift+1", true, ControlMask | ShiftMask, "1"},
           {"Ctrl+Shift", false, 0, ""},
           {"Ctrl+M+N", false, 0, ""},
           {"Hyper+M", false, 0, ""},
           {"", false, 0, ""},
       }) {
    auto parsed = parse_shortcut(c.text);
    // An ASSERT, because a wrong result would make the lines below read an empty value.
    ASSERT_EQ(parsed.has_value(), c.valid) << c.text;
    // A row that was rightly refused has no modifiers or key to compare.
    if (!parsed) continue;
    EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(parsed->key, c.key) << c.text;
  }
}

// The key press is sent to the display and not to the window, so an event in the page shows that
// the grab works independently of the program's own key handling.
TEST_F(ServicesTest, AGlobalShortcutReachesMainFromAnywhereOnTheDisplay) {
  WebWindow* main = open("main");
  record_events(main);
  const QJsonObject registered = call(main, "plugin:global-shortcut|register", R"({"shortcut":"CmdOrCtrl+Shift+M"})");
  ASSERT_TRUE(registered.value("ok").toBool()) << registered.value("error").toString().toStdString();
  EXPECT_EQ(call(main, "plugin:global-shortcut|is_registered", R"({"shortcut":"CmdOrCtrl+Shift+M"})").value("value"),
            QJsonValue(true));
  // A key press from outside the program, as the X server sees one from the keyboard.
  ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+shift+m")}), 0);
  // One stroke yields two events, press and release, and both must be in before the order is
  // compared.
  ASSERT_TRUE(wait_until([&] { return eval_js(main->page(), "window.events.length").toInt() >= 2; }))
      << eval_js(main->page(), "JSON.stringify(window.events)").toString().toStdString();
  // The shortcut is reported in the spelling the page registered, "CmdOrCtrl+Shift+M", so a page
  // can compare it with its own text. Only the first two events are compared.
  EXPECT_EQ(eval_js(main->page(), "JSON.stringify(window.events.slice(0, 2))").toString(),
            R"([["global-shortcut",{"shortcut":"CmdOrCtrl+Shift+M","state":"Pressed"}],)"
            R"(["global-shortcut",{"shortcut":"CmdOrCtrl+Shift+M","state":"Released"}]])");
  ASSERT_TRUE(call(main, "plugin:global-shortcut|unregister_all").value("ok").toBool());
  EXPECT_EQ(call(main, "plugin:global-shortcut|is_registered", R"({"shortcut":"CmdOrCtrl+Shift+M"})").value("value"),
            QJsonValue(false));
  // A combination the parser rejects is refused with its text in the message.
  EXPECT_EQ(call(main, "plugin:global-shortcut|register", R"({"shortcut":"Ctrl+Shift"})").value("error").toString(),
            "invalid shortcut Ctrl+Shift");
}

// The keycode of a letter on the display's keyboard, by way of the server's own mapping.
xcb_keycode_t keycode_of(xcb_connection_t* conn, xcb_keysym_t sym) {
  const xcb_setup_t* setup = xcb_get_setup(conn);
  // Both ends are included, hence the 1: keycodes 8 to 255 are 248 codes.
  const int count = setup->max_keycode - setup->min_keycode + 1;
  xcb_get_keyboard_mapping_reply_t* map =
      xcb_get_keyboard_mapping_reply(conn, xcb_get_keyboard_mapping(conn, setup->min_keycode, count), nullptr);
  // 0 stands for "not found". It cannot be mistaken for a key, because X keycodes start at 8.
  if (!map) return 0;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
  xcb_keycode_t found = 0;
  // The table is flat, with the same number of symbols for each keycode. With 7 per keycode and a
  // lowest code of 8, index 324 belongs to row 324 / 7 = 46, which is keycode 54. The loop stops
  // at the first match.
  for (int i = 0; i < count * map->keysyms_per_keycode && !found; ++i)
    if (syms[i] == sym) found = static_cast<xcb_keycode_t>(setup->min_keycode + i / map->keysyms_per_keycode);
  // `syms` points into the reply, so the reply is freed only after the search.
  free(map);
  return found;
}

// A second connection plays the other program. Registration must fail while it holds one variant
// of the shortcut, and work once that is released.
TEST_F(ServicesTest, AShortcutAnotherProgramHoldsIsRefusedUntilItLetsGo) {
  WebWindow* main = open("main");
  // To the X server each connection is a separate client, so a grab made here conflicts with the
  // program's own. xcb_connect does not return null on failure; the error state tells.
  xcb_connection_t* other = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(other), 0);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
  const xcb_keycode_t m = keycode_of(other, 0x006d);  // "m"
  ASSERT_NE(m, 0);
  // The other program holds only the variant with Caps Lock and Num Lock on: the last one asked for.
  const uint16_t held = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2;
  // The checked form waits for the server's verdict, where null means success. The grab is
  // therefore in place before the page tries to register.
  xcb_generic_error_t* error =
      xcb_request_check(other, xcb_grab_key_checked(other, 1, root, held, m, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  ASSERT_EQ(error, nullptr);
  // Ctrl+Shift+M without the locks is still free, yet the call is refused: a shortcut that stopped
  // working with Caps Lock and Num Lock on would be only half registered.
  EXPECT_EQ(call(main, "plugin:global-shortcut|register", R"({"shortcut":"CmdOrCtrl+Shift+M"})").value("error").toString(),
            "the shortcut CmdOrCtrl+Shift+M is already taken by another program");
  // A refused registration must not be listed as if it had worked.
  EXPECT_EQ(call(main, "plugin:global-shortcut|is_registered", R"({"shortcut":"CmdOrCtrl+Shift+M"})").value("value"),
            QJsonValue(false));
  // Key, window and modifiers must be those of the grab, or the server would leave it in place.
  xcb_ungrab_key(other, m, root, held);
  free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));  // the ungrab has been handled
  // The same request now passes, so the earlier refusal was not remembered.
  const QJsonObject registered = call(main, "plugin:global-shortcut|register", R"({"shortcut":"CmdOrCtrl+Shift+M"})");
  EXPECT_TRUE(registered.value("ok").toBool()) << registered.value("error").toString().toStdString();
  // Gives the shortcut back, so that it is not held on the shared display after this test.
  ASSERT_TRUE(call(main, "plugin:global-shortcut|unregister_all").value("ok").toBool());
  xcb_disconnect(other);
}

}  // namespace
}  // namespace dariv
