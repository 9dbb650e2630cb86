/*
 * Builds the desktop's plugins, each a handler that picks its action by the command string and
 * answers through the call's Responder. The opener, clipboard and process plugins go through
 * qt_plugin: their bodies return a result, and the wrapper sends it. Dialogs cannot answer at
 * once, so show_dialog keeps a copy of the Responder and replies from the dialog's finished
 * signal. install_desktop_services puts these plugins, and those of the neighbouring services,
 * into the context's registry.
 */
#include "platform/qt/services/desktop_services.h"

#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QUrl>

#include "gpu_recovery/gpu_recovery.h"
#include "lib/launch_args.h"
#include "platform/qt/qt_app_context.h"
#include "platform/qt/services/global_shortcut_service.h"
#include "platform/qt/services/notification_service.h"
#include "platform/qt/services/print_service.h"
#include "platform/qt/services/window_service.h"
#include "platform/qt/web_window.h"
#include "platform/services/autostart.h"
#include "platform/services/capability.h"
#include "platform/services/fs_plugin.h"
#include "lib/base64.h"

namespace dariv {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// A service whose body answers at once, on the Qt thread.
Plugin qt_plugin(std::string name, std::function<CommandResult(const std::string&, const Call&, AppContext&)> body) {
  // The wrapper sends one reply per call, after the body has returned or thrown. An exception,
  // such as the one for a JSON argument of the wrong type, becomes an error naming the plugin and
  // the command, so the page still gets its answer.
  Plugin p{name, OrderedJson::object(), nullptr};
  p.handle = [name, body = std::move(body)](const std::string& command, Call call, AppContext& ctx) {
    CommandResult result = make_error("");
    try {
      result = body(command, call, ctx);
    } catch (const std::exception& ex) {
      result = make_error(name + " " + command + " failed: " + ex.what());
    }
    call.reply(std::move(result));
  };
  return p;
}

CommandResult open_with_desktop(const QUrl& url) {
  // Success means the desktop accepted the request; the program it starts may still fail later.
  // The error names the scheme alone, "mailto" for instance, and not the whole address.
  if (!QDesktopServices::openUrl(url)) return make_error("no program could open " + url.scheme().toStdString() + " links");
  return OrderedJson(nullptr);
}

// "Mail (*.eml *.msg)" from {name, extensions}.
QString filter_text(const Json& filters) {
  // Gives Qt's filter format, in which entries are separated by ";;". The extension "*" stays
  // bare, so {name: "All", extensions: ["*"]} becomes "All (*)" and not "All (*.*)". Entries
  // without a string name and extensions that are not strings are skipped; anything but an array
  // gives an empty filter.
  QStringList out;
  if (!filters.is_array()) return {};
  for (const auto& f : filters) {
    if (!f.is_object() || !f.contains("name") || !f["name"].is_string()) continue;
    QStringList patterns;
    for (const auto& e : f.value("extensions", Json::array()))
      if (e.is_string()) patterns << (e.get<std::string>() == "*" ? QStringLiteral("*") : QStringLiteral("*.") + q(e.get<std::string>()));
    out << q(f["name"].get<std::string>()) + QStringLiteral(" (") + patterns.join(' ') + QStringLiteral(")");
  }
  return out.join(QStringLiteral(";;"));
}

// Null when the calling window is gone by now; the dialog then opens without a parent.
QWidget* caller_window(QtAppContext& ctx, const Call& call) { return ctx.web_window(call.caller.window_label); }

}  // namespace

Plugin opener_plugin() {
  return qt_plugin("opener", [](const std::string& command, const Call& call, AppContext& ctx) -> CommandResult {
    if (command == "open_url") {
      auto url = string_arg(call.args, "url");
      if (!url) return make_error(url.error());
      // The check comes before the text is handed to the desktop, which would otherwise start
      // whatever program is registered for the scheme.
      if (auto ok = check_opener_url(*url); !ok) return make_error(ok.error());
      // Strict parsing makes a malformed address an invalid URL; the tolerant default would have
      // Qt repair it into something other than the text just checked.
      return open_with_desktop(QUrl(q(*url), QUrl::StrictMode));
    }
    if (command == "open_path" || command == "reveal_item_in_dir") {
      auto path = scoped_path_arg(call.args, "path", "baseDir", ctx.app_data_dir());
      if (!path) return make_error(path.error());
      QFileInfo info(q(path->string()));
      if (!info.exists()) return make_error("no such file: " + path->string());
      // Revealing shows the folder; selecting the item in it would need each file manager's own call.
      QString target = command == "open_path" ? info.absoluteFilePath() : info.absolutePath();
      // For /d/mail/a.eml, open_path passes the file itself and reveal_item_in_dir passes /d/mail.
      // fromLocalFile also escapes characters such as "#" and "%" that have a meaning in URLs.
      return open_with_desktop(QUrl::fromLocalFile(target));
    }
    return make_error("unknown opener command " + command);
  });
}

Plugin clipboard_plugin() {
  return qt_plugin("clipboard", [](const std::string& command, const Call& call, AppContext&) -> CommandResult {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (command == "write_text") {
      auto text = string_arg(call.args, "text");
      if (!text) return make_error(text.error());
      clipboard->setText(q(*text));
      return OrderedJson(nullptr);
    }
    if (command == "write_image") {
      auto data = string_arg(call.args, "data");
      if (!data) return make_error(data.error());
      // The image arrives as base64 text and goes through raw bytes and a decoded QImage to PNG;
      // each stage that fails ends the command before the clipboard is touched, so its former
      // content stays.
      auto bytes = decode_base64(*data);
      if (!bytes) return make_error("invalid `data`: " + bytes.error());
      // Decoded here rather than passed on: bytes that are not an image never reach the clipboard,
      // and whatever format came in, what goes out is the PNG every program can paste.
      const QImage image = QImage::fromData(QByteArray::fromStdString(*bytes));
      if (image.isNull()) return make_error("the image could not be decoded");
      QByteArray png;
      QBuffer buffer(&png);
      buffer.open(QIODevice::WriteOnly);
      if (!image.save(&buffer, "PNG")) return make_error("PNG conversion failed");
      // One item of one type: setImage would also offer BMP, JPEG and the rest under X11.
      auto* mime = new QMimeData;
      mime->setData(QStringLiteral("image/png"), png);
      // The clipboard takes ownership of the object, so it must not be deleted here.
      clipboard->setMimeData(mime);
      return OrderedJson(nullptr);
    }
    if (command == "read_text") {
      const QMimeData* data = clipboard->mimeData();
      // A clipboard that holds just an image has no text; that is answered as an error, so the
      // page can tell it from an empty string.
      if (!data || !data->hasText()) return make_error("the clipboard holds no text");
      return OrderedJson(data->text().toStdString());
    }
    return make_error("unknown clipboard command " + command);
  });
}

namespace {

// Returns as soon as the dialog is open; the reply follows when the user closes it. Arguments are
// read before anything is shown, so one of the wrong type throws to the handler in dialog_plugin
// while no dialog is on screen.
void show_dialog(QtAppContext& ctx, const std::string& command, const Call& call) {
  const Json& args = call.args;
  QWidget* parent = caller_window(ctx, call);
  QString title = q(args.value("title", std::string()));
  if (command == "save" || command == "open") {
    const bool save = command == "save";
    const bool multiple = args.value("multiple", false), directory = args.value("directory", false);
    const QString start = q(args.value("defaultPath", std::string()));
    auto* dialog = new QFileDialog(parent, title, start, filter_text(args.value("filters", Json::array())));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // When several options are set, save wins over directory, and directory over multiple.
    dialog->setFileMode(save ? QFileDialog::AnyFile
                             : directory ? QFileDialog::Directory
                                         : multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    // The Responder is copied because `call` is a reference that ends with the handler, long
    // before the user answers.
    Responder reply = call.reply;
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, reply, save, multiple](int result) {
      // Cancelling is an ordinary outcome and answers null, not an error.
      if (result != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return reply(OrderedJson(nullptr));
      const QStringList files = dialog->selectedFiles();
      // The user chose these: the page may now write them, wherever they lie.
      for (const auto& f : files) record_picked_path(f.toStdString());
      if (save || !multiple) return reply(OrderedJson(files.front().toStdString()));
      // The shape follows the `multiple` option and not the number of files: one file picked with
      // `multiple` set still answers as a list of one.
      OrderedJson list = OrderedJson::array();
      for (const auto& f : files) list.push_back(f.toStdString());
      reply(std::move(list));
    });
    // open() returns at once where exec() would run a nested event loop inside the bridge's call.
    dialog->open();
    return;
  }
  if (command != "message" && command != "ask" && command != "confirm")
    return call.reply(make_error("unknown dialog command " + command));
  auto text = string_arg(args, "message");
  if (!text) return call.reply(make_error(text.error()));
  const std::string kind = args.value("kind", std::string("info"));
  // An "error" or "warning" kind decides the icon whatever the command is. Any other kind leaves
  // it to the command: information for message, a question mark for ask and confirm.
  QMessageBox::Icon icon = kind == "error" ? QMessageBox::Critical
                           : kind == "warning" ? QMessageBox::Warning
                           : command == "message" ? QMessageBox::Information
                                                  : QMessageBox::Question;
  QMessageBox::StandardButtons buttons = command == "message" ? QMessageBox::Ok
                                         : command == "ask"   ? QMessageBox::Yes | QMessageBox::No
                                                              : QMessageBox::Ok | QMessageBox::Cancel;
  auto* box = new QMessageBox(icon, title.isEmpty() ? QStringLiteral("Dariv") : title, q(*text), buttons, parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  Responder reply = call.reply;
  const bool is_message = command == "message";
  QObject::connect(box, &QMessageBox::finished, box, [reply, is_message](int result) {
    if (is_message) return reply(OrderedJson(nullptr));
    // Yes is the accepting button of ask and Ok that of confirm; No, Cancel and closing the box
    // give false.
    reply(OrderedJson(result == QMessageBox::Yes || result == QMessageBox::Ok));
  });
  box->open();
}

}  // namespace

// Does not use qt_plugin, which replies when the body returns and would answer before the user
// has. The handler keeps a reference to the context, so the context must outlive the plugin.
Plugin dialog_plugin(QtAppContext& ctx) {
  Plugin p{"dialog", OrderedJson::object(), nullptr};
  p.handle = [&ctx](const std::string& command, Call call, AppContext&) {
    try {
      show_dialog(ctx, command, call);
    } catch (const std::exception& ex) {
      // An argument of the wrong type; the dialog was not shown.
      call.reply(make_error("dialog " + command + " failed: " + ex.what()));
    }
  };
  return p;
}

Plugin process_plugin(QtAppContext& ctx, std::function<void()> before_restart) {
  return qt_plugin("process", [&ctx, before_restart](const std::string& command, const Call& call,
                                                      AppContext&) -> CommandResult {
    if (command == "exit") {
      // The exit code is 0 unless the page gives one.
      exit_after_flush(ctx, call.args.value("code", 0));
      return OrderedJson(nullptr);
    }
    if (command != "restart") return make_error("unknown process command " + command);
    // Must come before the start below: the new process may look for the single instance as soon
    // as it runs.
    if (before_restart) before_restart();
    // The new process starts plainly: a link or "--hidden" of this start is not repeated.
    if (!QProcess::startDetached(q(current_program_path()), {}))
      return make_error("cannot start " + current_program_path());
    // The exit is queued on the event loop, so the reply below still goes out before the loop
    // ends.
    ctx.exit(0);
    return OrderedJson(nullptr);
  });
}

void install_desktop_services(QtAppContext& ctx, std::function<void()> before_restart) {
  PluginRegistry& r = ctx.plugins();
  r.replace(opener_plugin());
  r.replace(clipboard_plugin());
  r.replace(dialog_plugin(ctx));
  r.replace(process_plugin(ctx, std::move(before_restart)));
  r.replace(notification_plugin(ctx));
  r.replace(window_plugin(ctx));
  r.replace(print_plugin(ctx));
  r.replace(global_shortcut_plugin(ctx));
}

}  // namespace dariv
