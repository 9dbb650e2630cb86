/*
 * Prints an HTML string by serving it from memory to a hidden web page and handing the laid-out
 * result to a printer or a PDF file. Each request creates its own job, which loads the document,
 * waits for the load to finish, then chooses the output. The request filter and the scheme handler
 * compare against the same document URL, so they must change together. Failure, cancelling and
 * completion all meet in one function that answers the caller and schedules the job's deletion.
 */
#include "platform/qt/services/print_service.h"

#include <QBuffer>
#include <QPrintDialog>
#include <QPrinter>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <utility>

#include "platform/qt/app_scheme.h"
#include "platform/qt/qt_app_context.h"
#include "platform/qt/web_window.h"

namespace dariv {
namespace {

// Not the application's origin (that is localhost): the document gets no bridge and no trust.
QUrl document_url() { return QUrl(QStringLiteral("%1://print/document.html").arg(QLatin1String(kAppScheme))); }

class DocumentOnly final : public QWebEngineUrlRequestInterceptor {
 public:
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    const QUrl url = info.requestUrl();
    // Returning without blocking lets the request through. The whole URL is compared, so another
    // path under the same scheme is blocked like a remote image.
    if (url.scheme() == QLatin1String("data") || url == document_url()) return;
    info.block(true);
  }
};

class DocumentServer final : public QWebEngineUrlSchemeHandler {
 public:
  explicit DocumentServer(QByteArray html) : html_(std::move(html)) {}

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    if (job->requestUrl() != document_url()) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    // The engine reads the body after this function has returned, so the buffer belongs to the
    // request and lives as long as it does. The data must be set before opening: QBuffer ignores
    // setData() while open.
    auto* body = new QBuffer(job);
    body->setData(html_);
    body->open(QIODevice::ReadOnly);
    job->reply(QByteArrayLiteral("text/html;charset=utf-8"), body);
  }

 private:
  QByteArray html_;
};

// One print from load to answer; deletes itself once it has answered.
class PrintJob final : public QObject {
 public:
  PrintJob(QWidget* over, QByteArray html, QString title, Responder reply)
      : over_(over), server_(std::move(html)), title_(std::move(title)), reply_(std::move(reply)) {
    // Off the record: nothing of the document stays on disk.
    profile_ = new QWebEngineProfile(this);
    // The profile does not own the filter or the handler; both are members of this job and must
    // outlive it.
    profile_->setUrlRequestInterceptor(&interceptor_);
    profile_->installUrlSchemeHandler(kAppScheme, &server_);
    page_ = new QWebEnginePage(profile_, this);
    QWebEngineSettings* settings = page_->settings();
    // These settings have to be in place before start() loads the document.
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    // Has no parent, since a widget cannot be a child of a plain QObject; the destructor deletes
    // it.
    view_ = new QWebEngineView();
    view_->setAttribute(Qt::WA_DontShowOnScreen);
    view_->setPage(page_);
    connect(page_, &QWebEnginePage::loadFinished, this, &PrintJob::loaded);
    // Only one of these two signals belongs to a given job: this one ends the printer path, the
    // next the PDF path.
    connect(view_, &QWebEngineView::printFinished, this, [this](bool printed) { finish(OrderedJson(printed)); });
    connect(page_, &QWebEnginePage::pdfPrintingFinished, this,
            [this](const QString&, bool printed) { finish(OrderedJson(printed)); });
  }

  ~PrintJob() override {
    // The view and the page go before the profile they use.
    delete view_;
    delete page_;
    // Explicit although the job is its parent: QObject deletes children only after the members are
    // destroyed, when the filter and handler the profile points to would already be gone.
    delete profile_;
  }

  void start() { page_->load(document_url()); }

 private:
  void loaded(bool ok) {
    // A page can report more than one finished load, and the modal dialog below keeps events
    // running; without this guard a second report could open another dialog.
    if (started_) return;
    started_ = true;
    if (!ok) {
      finish(make_error("the print document did not load"));
      return;
    }
    printer_.setDocName(title_);
    const QString pdf = qEnvironmentVariable(kPrintToPdfVariable);
    if (!pdf.isEmpty()) {
      // The engine's own PDF of the same layout: the printer path would hand a PDF printer page
      // pictures, whose text no reader can check.
      page_->printToPdf(pdf, printer_.pageLayout());
      return;
    }
    QPrintDialog dialog(&printer_, over_);
    dialog.setWindowTitle(title_);
    if (dialog.exec() != QDialog::Accepted) {
      finish(OrderedJson(false));
      return;
    }
    // Returns before printing is done; the printer must stay valid until printFinished, which is
    // why it is a member and not a local.
    view_->print(&printer_);
  }

  void finish(CommandResult result) {
    reply_(std::move(result));
    // Not a plain delete: this runs inside signals of the page and the view, which the destructor
    // deletes.
    deleteLater();
  }

  // Loading takes time and the calling window may close meanwhile; the pointer then reads null and
  // the dialog opens without a parent.
  QPointer<QWidget> over_;
  DocumentOnly interceptor_;
  DocumentServer server_;
  QString title_;
  Responder reply_;
  QPrinter printer_{QPrinter::HighResolution};
  QWebEngineProfile* profile_ = nullptr;
  QWebEnginePage* page_ = nullptr;
  QWebEngineView* view_ = nullptr;
  bool started_ = false;
};

}  // namespace

Plugin print_plugin(QtAppContext& ctx) {
  Plugin p{"print", OrderedJson::object(), nullptr};
  p.handle = [&ctx](const std::string& command, Call call, AppContext&) {
    if (command != "print_html") {
      call.reply(make_error("unknown print command " + command));
      return;
    }
    auto html = string_arg(call.args, "html");
    if (!html) {
      call.reply(make_error(html.error()));
      return;
    }
    // A title that is missing or not a string becomes an empty one instead of an error.
    std::string title = call.args.contains("title") && call.args["title"].is_string() ? call.args["title"].get<std::string>() : "";
    // Nothing here keeps the job: it has no parent and frees itself after replying.
    auto* job = new PrintJob(ctx.web_window(call.caller.window_label), QByteArray::fromStdString(*html),
                             QString::fromStdString(title), call.reply);
    job->start();
  };
  return p;
}

}  // namespace dariv
