// The main window's spell menu in a real Qt WebEngine view: right-clicks by mouse events on the
// view, the page's answers through the bridge, what lands in the field read back from the page.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QJsonArray>
#include <QGuiApplication>
#include <QTest>
#include <QWebEngineView>

#include "page_support.h"
#include "platform/qt/spell_menu_hook.h"
#include "platform/qt/web_window.h"
#include "services_fixture.h"
#include "spell_menu/spell_menu.h"

namespace dariv {
namespace {

using test::await_js;
using test::eval_js;
using test::wait_for_document;
using test::wait_until;

class SpellMenuTest : public test::DesktopServicesTest {
 protected:
  void SetUp() override {
    start(QString::fromUtf8(testing::UnitTest::GetInstance()->current_test_info()->name()), [] {});
    main_ = open("main");
    ASSERT_TRUE(main_);
    ASSERT_TRUE(arm_spell_menu_on(*main_, *ctx_));
    // A field and plain text at fixed places, the field focused.
    eval_js(main_->page(), R"((() => {
        document.body.innerHTML = '<p id="plain" style="position:fixed;left:20px;top:20px;margin:0">plain page text</p>' +
          '<textarea id="field" spellcheck="true" style="position:fixed;left:20px;top:120px;width:400px;height:80px;font-size:20px"></textarea>';
        const field = document.getElementById('field');
        field.focus();
        return true;
      })())");
    spell::PendingSlot::instance().take();
  }

  WebWindow* open(const std::string& label) {
    WindowConfig config;
    config.label = label;
    config.page = "bridge.html";
    config.width = 640;
    config.height = 480;
    config.visible = true;
    WebWindow* window = ctx_->open_window(config);
    if (window && !wait_for_document(window, "window.externalRan === true")) return nullptr;
    return window;
  }

  void right_click(QPoint at) {
    QWidget* target = main_->view()->focusProxy();
    QTest::mouseClick(target ? target : main_->view(), Qt::RightButton, {}, at);
  }
  void right_click_field() { right_click({60, 140}); }

  int events() { return eval_js(main_->page(), "window.events.filter(e => e[0] === 'dariv://spell-menu').length").toInt(); }
  QJsonObject event(int index) {
    return eval_js(main_->page(), QStringLiteral("window.events.filter(e => e[0] === 'dariv://spell-menu')[%1][1]").arg(index))
        .toObject();
  }
  bool wait_for_events(int count) { return wait_until([&] { return events() >= count; }); }

  QJsonObject select(WebWindow* from, int id) {
    return await_js(from->page(), QStringLiteral("window.__DARIV_BRIDGE__.invoke('spell_menu_select', JSON.stringify({commandId: %1}))").arg(id));
  }
  QString field_value() { return eval_js(main_->page(), "document.getElementById('field').value").toString(); }

  WebWindow* main_ = nullptr;
};

TEST_F(SpellMenuTest, AMisspeltWordInAFieldGetsOneMenuAndItsAnswerRunsInThePage) {
  // Typed, so the engine checks the word as it would the user's.
  QTest::keyClicks(main_->view()->focusProxy(), QStringLiteral("recieve "));
  ASSERT_TRUE(wait_until([&] { return field_value() == "recieve "; }));
  // Plain text first: no event for it, so the field's is the first one.
  right_click({40, 28});
  right_click_field();
  ASSERT_TRUE(wait_for_events(1));
  EXPECT_EQ(events(), 1);
  EXPECT_EQ(eval_js(main_->page(), "Object.keys(window.events.find(e => e[0] === 'dariv://spell-menu')[1]).join()").toString(),
            "x,y,suggestions,add_to_dictionary,cut,copy,paste,debug_items");
  // The engine underlines a little after typing; until then its menu names no word.
  ASSERT_TRUE(wait_until([&] {
    if (!event(events() - 1).value("suggestions").toArray().isEmpty()) return true;
    const int seen = events();
    right_click_field();
    return wait_for_events(seen + 1) && !event(events() - 1).value("suggestions").toArray().isEmpty();
  })) << QJsonDocument(event(events() - 1)).toJson().toStdString();
  const QJsonObject payload = event(events() - 1);
  EXPECT_NEAR(payload.value("x").toDouble(), 60 * main_->view()->devicePixelRatioF(), 1);
  int receive = -1;
  for (const auto& s : payload.value("suggestions").toArray())
    if (s.toObject().value("label").toString() == "receive") receive = s.toObject().value("id").toInt();
  ASSERT_GE(receive, 0) << QJsonDocument(payload).toJson().toStdString();
  EXPECT_TRUE(payload.value("add_to_dictionary").isDouble());
  EXPECT_TRUE(payload.value("paste").isDouble());

  // From another window the answer does nothing and the menu stays.
  WebWindow* popout = open("popout-1");
  ASSERT_TRUE(popout);
  EXPECT_TRUE(select(popout, receive).value("ok").toBool());
  EXPECT_TRUE(spell::PendingSlot::instance().pending());

  EXPECT_TRUE(select(main_, receive).value("ok").toBool());
  EXPECT_TRUE(wait_until([&] { return field_value() == "receive "; })) << field_value().toStdString();
  EXPECT_FALSE(spell::PendingSlot::instance().pending());
}

TEST_F(SpellMenuTest, OnlyTheNewestMenuIsAnsweredAndOnlyOnce) {
  QGuiApplication::clipboard()->setText(QStringLiteral(" pasted"));
  eval_js(main_->page(), "(() => { const f = document.getElementById('field'); f.value = 'house'; f.setSelectionRange(5, 5); return 1; })()");
  right_click_field();
  right_click_field();  // before the first is answered: the first is dismissed
  ASSERT_TRUE(wait_for_events(2));
  const QJsonObject payload = event(1);
  EXPECT_TRUE(payload.value("suggestions").toArray().isEmpty());  // a correct word
  EXPECT_TRUE(payload.value("add_to_dictionary").isNull());
  const int paste = payload.value("paste").toInt(-1);
  ASSERT_GE(paste, 0);

  EXPECT_TRUE(select(main_, -1).value("ok").toBool());  // -1 runs nothing
  EXPECT_FALSE(spell::PendingSlot::instance().pending());
  EXPECT_TRUE(select(main_, paste).value("ok").toBool());  // nothing pending any more
  right_click_field();
  ASSERT_TRUE(wait_for_events(3));
  EXPECT_TRUE(select(main_, paste).value("ok").toBool());
  EXPECT_TRUE(wait_until([&] { return field_value().contains("pasted"); })) << field_value().toStdString();
  EXPECT_EQ(field_value().count("pasted"), 1);
}

TEST_F(SpellMenuTest, APageCannotPoseAsTheHostsMenu) {
  const QJsonObject answer = await_js(
      main_->page(), "window.__DARIV_BRIDGE__.invoke('plugin:event|emit', JSON.stringify({event: 'dariv://spell-menu', payload: {}}))");
  EXPECT_FALSE(answer.value("ok").toBool());
  EXPECT_EQ(answer.value("error").toString(), "event dariv://spell-menu is sent by the host only");
  EXPECT_EQ(events(), 0);
}

}  // namespace
}  // namespace dariv
