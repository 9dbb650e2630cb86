#include "platform/qt/spell_menu_hook.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QWebEngineContextMenuRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include <boost/asio/post.hpp>

#include "lib/task_runtime.h"
#include "platform/qt/web_window.h"
#include "spell_menu/spell_check.h"
#include "spell_menu/spell_menu.h"

namespace dariv {
namespace {

constexpr char kDictionariesVariable[] = "QTWEBENGINE_DICTIONARIES_PATH";
constexpr char kArmedProperty[] = "darivSpellMenuArmed";

// Requests are numbered on the UI thread; Enchant's answer for any but the newest is dropped, as a
// newer request dismisses the older.
std::uint64_t latest_request = 0;

// Where the engine finds its .bdic files: the variable when the environment gives it, else the
// folder the build puts beside the program.
QString dictionaries_dir() {
  if (qEnvironmentVariableIsSet(kDictionariesVariable)) return qEnvironmentVariable(kDictionariesVariable);
  return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("qtwebengine_dictionaries"));
}

// The engine's dictionary for `tag`: its own file, else one of the same language.
QString engine_dictionary(const QDir& dir, const std::string& tag) {
  const QString name = QString::fromStdString(tag);
  if (QFileInfo::exists(dir.filePath(name + ".bdic"))) return name;
  const QString language = QString::fromStdString(spell::language_key(tag));
  const QStringList same = dir.entryList({language + "-*.bdic"}, QDir::Files, QDir::Name);
  return same.isEmpty() ? QString() : QFileInfo(same.front()).completeBaseName();
}

// The engine's checker underlines misspelt words and names the one under the pointer; without a
// dictionary it stays off and the page looks the word up itself.
void enable_engine_underlines(QWebEngineProfile* profile) {
  const QString dir = dictionaries_dir();
  QStringList languages;
  for (const auto& tag : spell_menu_languages()) {
    const QString found = engine_dictionary(QDir(dir), tag);
    if (!found.isEmpty() && !languages.contains(found)) languages.append(found);
  }
  if (languages.isEmpty()) return;
  profile->setSpellCheckLanguages(languages);
  profile->setSpellCheckEnabled(true);
}

// Runs `work` on the context's workers; Enchant may hold its broker for a second or more.
template <typename F>
void off_the_ui_thread(AppContext& ctx, F work) {
  boost::asio::post(ctx.runtime().executor(), std::move(work));
}

// `ctx` is only touched while the window lives: the context deletes its windows when it ends.
void run_on_page(const QPointer<WebWindow>& window, AppContext& ctx, const spell::ChosenAction& chosen) {
  if (!window) return;
  QWebEnginePage* page = window->page();
  if (!page) return;
  switch (chosen.action) {
    case spell::MenuAction::replace_word:
      page->replaceMisspelledWord(QString::fromStdString(chosen.text));
      break;
    case spell::MenuAction::add_to_dictionary:
      off_the_ui_thread(ctx, [word = chosen.text, langs = chosen.langs] { spell::spell_add_word(word, langs); });
      break;
    case spell::MenuAction::cut:
      page->triggerAction(QWebEnginePage::Cut);
      break;
    case spell::MenuAction::copy:
      page->triggerAction(QWebEnginePage::Copy);
      break;
    case spell::MenuAction::paste:
      page->triggerAction(QWebEnginePage::Paste);
      break;
  }
}

void offer_menu(AppContext& ctx, spell::PendingMenu menu, const spell::EditOffer& offer) {
  spell::collect_menu_items(spell::native_menu(offer), menu.payload);
  const OrderedJson payload = menu.payload.to_json();
  spell::PendingSlot::instance().hold(std::move(menu));
  ctx.emit_to(spell::kMainWindow, spell::kSpellMenuEvent, payload);
}

void on_context_menu_requested(WebWindow& window, AppContext& ctx) {
  QWebEngineView* view = window.view();
  const QWebEngineContextMenuRequest* request = view->lastContextMenuRequest();
  // Outside editable content there is no menu at all: the page offers its own where it wants one.
  if (!request || !request->isContentEditable()) return;
  const std::uint64_t number = ++latest_request;
  // The older menu is gone from now on, even while Enchant still works on this one.
  spell::PendingSlot::instance().take();

  spell::PendingMenu menu;
  menu.langs = spell_menu_languages();
  spell::EditOffer offer;
  const auto flags = request->editFlags();
  offer.can_cut = flags.testFlag(QWebEngineContextMenuRequest::CanCut);
  offer.can_copy = flags.testFlag(QWebEngineContextMenuRequest::CanCopy);
  offer.can_paste = flags.testFlag(QWebEngineContextMenuRequest::CanPaste);

  // The page divides by its own pixel ratio.
  const qreal ratio = view->devicePixelRatioF();
  menu.payload.x = static_cast<std::int32_t>(std::lround(request->position().x() * ratio));
  menu.payload.y = static_cast<std::int32_t>(std::lround(request->position().y() * ratio));

  auto word = spell::checkable_word(request->misspelledWord().toStdString());
  if (!word) return offer_menu(ctx, std::move(menu), offer);
  // The engine's word counts only when Enchant, which knows the personal lists, flags it too.
  // The QPointer is made and read on the UI thread only; the worker merely passes it along.
  auto target = std::make_shared<QPointer<WebWindow>>(&window);
  off_the_ui_thread(ctx, [target, &ctx, number, word = std::move(*word), menu = std::move(menu), offer]() mutable {
    auto inspected = spell::inspect_word(word, menu.langs);
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [target, &ctx, number, word = std::move(word), menu = std::move(menu), offer,
         inspected = std::move(inspected)]() mutable {
          // The window check comes first: without it the context may be gone too.
          if (!*target || number != latest_request) return;
          if (inspected.flagged) {
            offer.suggestions = std::move(inspected.suggestions);
            offer.add_to_dictionary = true;
            menu.word = std::move(word);
          }
          offer_menu(ctx, std::move(menu), offer);
        },
        Qt::QueuedConnection);
  });
}

}  // namespace

std::vector<std::string> spell_menu_languages() {
  std::vector<std::string> langs = {"sv-SE", "en-US"};
  const std::string system = QLocale::system().bcp47Name().toStdString();
  if (!system.empty() && system != "C" && std::find(langs.begin(), langs.end(), system) == langs.end())
    langs.push_back(system);
  return langs;
}

void use_bundled_dictionaries() {
  if (qEnvironmentVariableIsSet(kDictionariesVariable)) return;
  const QString dir = dictionaries_dir();
  if (QFileInfo(dir).isDir()) qputenv(kDictionariesVariable, QFile::encodeName(dir));
}

Status arm_spell_menu_on(WebWindow& main, AppContext& ctx) {
  QWebEngineView* view = main.view();
  if (!view || !main.page()) return make_error("the window has no web view");
  if (view->property(kArmedProperty).toBool()) return ok_status();
  view->setProperty(kArmedProperty, true);

  enable_engine_underlines(main.page()->profile());
  // Opening the dictionaries takes the longest, so the first right-click should not have to.
  off_the_ui_thread(ctx, [langs = spell_menu_languages()] { spell::open_dictionaries(langs); });
  QPointer<WebWindow> window(&main);
  spell::PendingSlot::instance().set_executor(
      [window, &ctx](const spell::ChosenAction& chosen) { run_on_page(window, ctx, chosen); });
  view->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(view, &QWidget::customContextMenuRequested, view, [window, &ctx](const QPoint&) {
    if (window) on_context_menu_requested(*window, ctx);
  });
  return ok_status();
}

}  // namespace dariv
