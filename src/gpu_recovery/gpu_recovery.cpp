/*
 * Checks whether the main window still renders and escalates when it does not: capture, nudge,
 * second capture, restart. A signal claims the in-flight flag and starts a thread, which asks the
 * window for a capture; the frame comes back through a shared slot and is decoded and judged on
 * that thread. A marker file carries the time of the last restart into the next process, so that a
 * second black frame soon after ends in a dialog instead of a loop. The exit code lets the page
 * answer and checkpoints the database before the program ends.
 */
#include "gpu_recovery/gpu_recovery.h"

#include <png.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>
#include <thread>

#include "db/db_commands.h"
#include "db/db_service.h"
#include "lib/app_context.h"
#include "lib/logging.h"
#include "platform/services/plugins.h"
#include "platform/startup/watchdog.h"

namespace dariv {

namespace {

auto log() { return logging::get(kGpuRecoveryLogTarget); }

constexpr auto kSettleDelay = std::chrono::seconds(10);
constexpr auto kVisibilityPoll = std::chrono::seconds(5);
// 360 checks, 5 s apart, make the 30 minutes named in the stand-down message.
constexpr int kVisibilityChecks = 360;
constexpr auto kCaptureRetryDelay = std::chrono::seconds(3);
constexpr auto kNudgeSettle = std::chrono::seconds(3);
constexpr auto kDrillDelay = std::chrono::seconds(15);
constexpr std::uint64_t kRestartWindowSecs = 600;
constexpr int kLitAbove = 6;
// A capture is our own window, yet a broken encoder must not make us allocate without bound: a
// 7680 × 4320 RGBA frame needs 127 MiB.
constexpr std::size_t kMaxDecodedBytes = std::size_t(512) << 20;

// libpng reports errors by longjmp; everything it touches lives in this plain struct, so that no
// C++ object is skipped on the way back.
struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  // Bytes already handed to libpng. It never exceeds size, which the bounds test in
  // png_read_memory relies on.
  std::size_t pos = 0;
  char error[200] = {};
};

// libpng does not allow its error handler to return. The message is copied into the reader, cut to
// fit, before the jump back into whichever read function is running.
void png_fail(png_structp png, png_const_charp message) {
  auto* reader = static_cast<PngReader*>(png_get_error_ptr(png));
  std::snprintf(reader->error, sizeof reader->error, "%s", message ? message : "unknown error");
  png_longjmp(png, 1);
}

void png_quiet(png_structp, png_const_charp) {}

void png_read_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
  // Comparing with the bytes left cannot overflow, as pos + length could. png_error does not
  // return, so the copy below runs only when enough data is there.
  if (length > reader->size - reader->pos) png_error(png, "unexpected end of data");
  std::memcpy(out, reader->data + reader->pos, length);
  reader->pos += length;
}

// The signature and the chunks before the image data; false with reader.error set on failure.
bool read_png_info(PngReader& reader) {
  // Reached a second time, with a non-zero result, when libpng fails below. The jump target is
  // valid only while this function is active, so read_png_rows must set its own.
  if (setjmp(png_jmpbuf(reader.png))) return false;
  png_set_read_fn(reader.png, &reader, png_read_memory);
  png_read_info(reader.png, reader.info);
  // De-interlacing only reorders rows; it changes no sample.
  png_set_interlace_handling(reader.png);
  png_read_update_info(reader.png, reader.info);
  return true;
}

bool read_png_rows(PngReader& reader, png_bytepp rows) {
  if (setjmp(png_jmpbuf(reader.png))) return false;
  png_read_image(reader.png, rows);
  return true;
}

bool judge_pixels(const std::uint8_t* bytes, std::size_t size, std::size_t bytes_per_pixel, std::size_t colour_channels) {
  const std::size_t pixels = size / bytes_per_pixel;
  // The number of lit pixels that makes a frame count as alive. A 1920 × 1080 frame has 2,073,600
  // pixels and needs 2073; a 100 × 50 one would need 5 and is held to the minimum of 8, so that a
  // few stray pixels do not pass for a picture.
  const std::size_t required = std::max<std::size_t>(8, pixels / 1000);
  std::size_t lit = 0;
  for (std::size_t p = 0; p < pixels; ++p) {
    const std::uint8_t* pixel = bytes + p * bytes_per_pixel;
    bool any = false;
    for (std::size_t c = 0; c < colour_channels; ++c) any = any || pixel[c] > kLitAbove;
    // Stops at the threshold, so a normal frame is settled after few pixels and only a dark one is
    // scanned to the end.
    if (any && ++lit >= required) return false;
  }
  return true;
}

std::optional<std::uint64_t> read_marker(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parse_watchdog_marker(text);
}

void write_marker(const std::filesystem::path& path, std::uint64_t now) {
  // A failed write is left alone: the restart goes on, and the next black frame restarts again.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << now;
}

// A marker younger than the restart window. One dated beyond the window ahead is not believed.
bool recent_restart(const std::optional<std::uint64_t>& marker, std::uint64_t now) {
  if (!marker) return false;
  // The subtraction is unsigned, so the two directions are kept apart. With now at 1000, a marker
  // of 1600 still counts as recent and 1601 does not; looking back, an age of 599 s counts and 600
  // s does not.
  if (*marker > now) return *marker - now <= kRestartWindowSecs;
  return now - *marker < kRestartWindowSecs;
}

}  // namespace

Verdict judge_png(std::span<const std::uint8_t> bytes) {
  PngReader reader;
  reader.data = bytes.data();
  reader.size = bytes.size();
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, png_fail, png_quiet);
  if (!reader.png) return make_error("png info: out of memory");
  reader.info = png_create_info_struct(reader.png);
  // Frees libpng's structures on every return below, including the one where the info struct could
  // not be made. It is declared before the pixel buffers, so they go first and libpng last.
  struct Release {
    PngReader& r;
    ~Release() { png_destroy_read_struct(&r.png, r.info ? &r.info : nullptr, nullptr); }
  } release{reader};
  if (!reader.info) return make_error("png info: out of memory");

  if (!read_png_info(reader)) return make_error(std::string("png info: ") + reader.error);
  const std::size_t row_bytes = png_get_rowbytes(reader.png, reader.info);
  const std::size_t height = png_get_image_height(reader.png, reader.info);
  // Dividing the limit avoids overflow in row_bytes * height. At height 4320 a row may take
  // 124,275 bytes; a 7680-pixel RGBA row takes 30,720 and passes. The test must come before the
  // allocation.
  if (height != 0 && row_bytes > kMaxDecodedBytes / height) return make_error("png info: image too large");
  std::vector<std::uint8_t> image(row_bytes * height);
  std::vector<png_bytep> rows(height);
  for (std::size_t y = 0; y < height; ++y) rows[y] = image.data() + y * row_bytes;
  if (!read_png_rows(reader, rows.data())) return make_error(std::string("png frame: ") + reader.error);

  // The format is looked at only after the whole image has been read, so a damaged 16-bit file is
  // a failure, while an intact one is simply not black.
  if (png_get_bit_depth(reader.png, reader.info) != 8) return false;
  switch (png_get_color_type(reader.png, reader.info)) {
    case PNG_COLOR_TYPE_GRAY: return judge_pixels(image.data(), image.size(), 1, 1);
    case PNG_COLOR_TYPE_GRAY_ALPHA: return judge_pixels(image.data(), image.size(), 2, 1);
    case PNG_COLOR_TYPE_RGB: return judge_pixels(image.data(), image.size(), 3, 3);
    case PNG_COLOR_TYPE_RGB_ALPHA: return judge_pixels(image.data(), image.size(), 4, 3);
    default: return false;  // a palette is not tested
  }
}

namespace detail {

// The meeting point of one capture, owned jointly by the waiting thread and the senders, so that a
// capture finishing after the time limit still finds a live mutex. The mutex guards all the other
// fields.
struct CaptureSlot {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<CaptureMessage> message;
  int senders = 0;
  bool receiver_gone = false;

  // The message, or none when the limit ran out or every sender went without one. Whatever comes
  // later is dropped.
  std::optional<CaptureMessage> receive(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    // The predicate is tested before sleeping, so a message sent or a last sender gone before this
    // call is not missed. The caller must have created its sender first, or the count of 0 would
    // end the wait at once.
    changed.wait_for(lock, limit, [this] { return message.has_value() || senders == 0; });
    receiver_gone = true;
    return std::move(message);
  }
};

}  // namespace detail

CaptureSender::CaptureSender(std::shared_ptr<detail::CaptureSlot> slot) : slot_(std::move(slot)) {
  std::lock_guard lock(slot_->mutex);
  ++slot_->senders;
}

CaptureSender::CaptureSender(const CaptureSender& other) : slot_(other.slot_) {
  if (!slot_) return;
  std::lock_guard lock(slot_->mutex);
  ++slot_->senders;
}

// The count stays as it is, because the reference only changes hands. The source is left with a
// null slot, which its destructor and send both test for.
CaptureSender::CaptureSender(CaptureSender&& other) noexcept : slot_(std::move(other.slot_)) {}

CaptureSender::~CaptureSender() {
  if (!slot_) return;
  std::lock_guard lock(slot_->mutex);
  // Wakes the receiver when nobody is left who could send. The slot outlives the unlock, since
  // slot_ is destroyed after the lock in this body.
  if (--slot_->senders == 0) slot_->changed.notify_all();
}

void CaptureSender::send(CaptureMessage message) const {
  if (!slot_) return;
  std::lock_guard lock(slot_->mutex);
  if (slot_->receiver_gone || slot_->message) return;
  slot_->message.emplace(std::move(message));
  slot_->changed.notify_all();
}

void ProcessRecoveryHost::sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

std::uint64_t ProcessRecoveryHost::unix_time() { return unix_now_secs(); }

std::optional<std::string> ProcessRecoveryHost::env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

Verdict check_black_frame(RecoveryHost& host, RecoveryWindow& window) {
  auto slot = std::make_shared<detail::CaptureSlot>();
  // The temporary sender is the first one counted. The host's copies keep the count above 0 until
  // the capture has sent its message or been abandoned.
  if (auto requested = window.request_capture(CaptureSender(slot)); !requested) {
    std::lock_guard lock(slot->mutex);
    slot->receiver_gone = true;
    return make_error("with_webview: " + requested.error());
  }
  auto message = slot->receive(host.capture_wait());
  // The same text covers a sender that vanished without a message, in which case the wait ended
  // before the limit.
  if (!message) return make_error("capture timed out");
  if (!message->ok()) return make_error(message->error());
  auto png = (*message)->encode_png();
  if (!png) return make_error(png.error());
  return judge_png(*png);
}

std::uint8_t read_gpu_drill_level(RecoveryHost& host) {
  return static_cast<std::uint8_t>(drill_level(host.env("DARIV_GPU_DRILL")));
}

// The kind is used as an index, so the order of the names is part of the meaning: 6 gives
// "gpu-process-exited". Negative values are refused before the lookup.
std::string_view process_failure_kind_name(std::int32_t kind) {
  static constexpr std::string_view kNames[] = {
      "browser-process-exited",        "render-process-exited",       "render-process-unresponsive",
      "frame-render-process-exited",   "utility-process-exited",      "sandbox-helper-process-exited",
      "gpu-process-exited",            "ppapi-plugin-process-exited", "ppapi-broker-process-exited",
      "unknown-process-exited"};
  if (kind < 0 || kind >= static_cast<std::int32_t>(std::size(kNames))) return "unrecognized-kind";
  return kNames[kind];
}

void GpuRecovery::start_detached(std::function<void()> body) { std::thread(std::move(body)).detach(); }

GpuRecovery& GpuRecovery::process() {
  static GpuRecovery recovery;
  return recovery;
}

// The exchange both tests and claims the flag, so of two threads signalling together only one sees
// false. The claim is held through the whole run, including the time a dialog stays open.
bool GpuRecovery::signal(std::shared_ptr<RecoveryHost> host, std::string_view source) {
  if (in_flight_.exchange(true)) {
    log()->info("gpu-recovery: pipeline already in flight, ignoring signal ({})", source);
    return false;
  }
  try {
    // The thread may outlive the caller, so it owns a share of the host and a copy of the source
    // text. This object is held by plain pointer and must outlive the run.
    start_([this, host = std::move(host), source = std::string(source)] {
      run_pipeline(*host, source);
      in_flight_.exchange(false);
    });
  } catch (const std::system_error& e) {
    // Without its thread the run never happens; a flag left set would refuse every later signal.
    log()->error("gpu-recovery: cannot start the recovery thread ({}): {}", source, e.what());
    in_flight_.exchange(false);
    return false;
  }
  return true;
}

void GpuRecovery::report_context_lost(std::shared_ptr<RecoveryHost> host) {
  log()->warn("gpu-recovery: JS reported webglcontextlost");
  signal(std::move(host), "webgl-context-lost");
}

void GpuRecovery::on_process_failed(std::shared_ptr<RecoveryHost> host, std::optional<std::int32_t> kind) {
  const std::int32_t k = kind.value_or(0);
  log()->warn("gpu-recovery: WebView2 ProcessFailed: {} ({})", process_failure_kind_name(k), k);
  if (k == 6) signal(std::move(host), "gpu-process-exited");
}

void GpuRecovery::start_drill_if_asked(std::shared_ptr<RecoveryHost> host) {
  if (read_gpu_drill_level(*host) == 0) return;
  try {
    start_([this, host] {
      host->sleep(kDrillDelay);
      log()->warn("gpu-recovery: DRILL — simulating GPU-death signal");
      // Goes through the same flag as a real signal, so the drill is dropped if a run is already
      // under way.
      signal(host, "drill");
    });
  } catch (const std::system_error& e) {
    log()->error("gpu-recovery: cannot start the drill thread: {}", e.what());
  }
}

Verdict GpuRecovery::capture_stage(RecoveryHost& host, RecoveryWindow& window, std::uint8_t stage) {
  const std::uint8_t level = read_gpu_drill_level(host);
  // Level 1 forces nothing and tests the real frame. Level 2 forces stage 1 only, so the nudge
  // runs and the second capture decides; level 3 or more forces both and leads on to the restart
  // step.
  if ((stage == 1 && level >= 2) || (stage == 2 && level >= 3)) {
    log()->warn("gpu-recovery: DRILL — forcing stage-{} verdict to black", stage);
    return true;
  }
  auto first = check_black_frame(host, window);
  // A result that holds a value is a verdict, black or not, and ends the stage. Only a failure is
  // retried, so with the default limit a stage can take 15 + 3 + 15 s plus decoding.
  if (first) return first;
  host.sleep(kCaptureRetryDelay);
  auto second = check_black_frame(host, window);
  if (second) return second;
  return make_error(first.error() + "; retry: " + second.error());
}

void GpuRecovery::give_up(RecoveryHost& host) {
  log()->error("gpu-recovery: black again within 10 min of a GPU restart — not looping");
  // The flag is claimed before the dialog opens and is not reset, so later runs of this process
  // only log.
  if (dialog_shown_.exchange(true)) return;
  host.show_dialog(kGpuDialogTitle, kGpuDialogText);
}

void GpuRecovery::run_pipeline(RecoveryHost& host, std::string_view source) {
  host.sleep(kSettleDelay);
  auto window = host.main_window();
  if (!window) {
    log()->warn("gpu-recovery: no main window, aborting ({})", source);
    return;
  }

  // A hidden or minimised window paints nothing worth testing; a query that fails does not hold
  // the run.
  for (int check = 1;; ++check) {
    // An empty optional differs from both false and true, so a query that failed passes both
    // tests.
    const bool seen = window->is_visible() != false && window->is_minimized() != true;
    if (seen) break;
    host.sleep(kVisibilityPoll);
    if (check == kVisibilityChecks) {
      log()->info("gpu-recovery: window never became visible within 30 min, standing down ({})", source);
      return;
    }
  }

  auto first = capture_stage(host, *window, 1);
  // Both halves matter: the first asks whether there is a verdict, the second whether it is "not
  // black". A failed capture falls through and is treated like a black frame.
  if (first && !*first) {
    log()->info("gpu-recovery: rendering verified OK after {} — no action", source);
    return;
  }
  if (!first) log()->warn("gpu-recovery: capture failed twice ({}) — treating as broken", first.error());
  log()->error("gpu-recovery: confirmed black frame after {} — nudging compositor", source);

  window->kick_visibility();
  if (auto size = window->outer_size()) {
    // One pixel wider and back, say 1280 → 1281 → 1280, makes the window lay out and paint anew
    // while ending at the user's size. At the largest value the width stays, since adding 1 would
    // wrap to 0.
    const std::uint32_t wider =
        size->width == std::numeric_limits<std::uint32_t>::max() ? size->width : size->width + 1;
    window->set_size({wider, size->height});
    window->set_size(*size);
  }
  // The kick and resizes are not awaited, so the second capture needs this pause to see their
  // effect.
  host.sleep(kNudgeSettle);

  auto second = capture_stage(host, *window, 2);
  if (second && !*second) {
    log()->warn("gpu-recovery: compositor nudge recovered the frame — done");
    return;
  }
  if (second) log()->error("gpu-recovery: still black after nudge");
  else log()->error("gpu-recovery: re-verify capture failed ({}) — proceeding", second.error());

  std::optional<std::filesystem::path> marker;
  if (auto dir = host.app_data_dir()) marker = *dir / kGpuRestartMarker;
  const std::uint64_t now = host.unix_time();
  // The old marker must be read before the new one is written, or the run would find its own time
  // stamp and give up every time. Without a data folder there is no marker, and the restart goes
  // ahead unguarded.
  if (marker && recent_restart(read_marker(*marker), now)) return give_up(host);

  // Written before the restart, because a real one does not return.
  if (marker) write_marker(*marker, now);
  log()->error("gpu-recovery: restarting for a fresh WebView2 environment (source={})", source);
  host.restart();
}

namespace {

std::mutex installed_mutex;
std::shared_ptr<RecoveryHost> installed_host;

}  // namespace

void install_gpu_recovery_host(std::shared_ptr<RecoveryHost> host) {
  std::lock_guard lock(installed_mutex);
  installed_host = std::move(host);
}

// The fallback is made on first use and then kept until another host is installed. Callers get a
// share of their own, so replacing the host does not end a run that still uses the old one.
std::shared_ptr<RecoveryHost> gpu_recovery_host() {
  std::lock_guard lock(installed_mutex);
  if (!installed_host) installed_host = std::make_shared<ProcessRecoveryHost>();
  return installed_host;
}

void report_gpu_context_lost() { GpuRecovery::process().report_context_lost(gpu_recovery_host()); }

void ExitReadiness::ask() {
  std::lock_guard lock(mutex_);
  answered_ = false;
}

void ExitReadiness::answer() {
  std::lock_guard lock(mutex_);
  answered_ = true;
  changed_.notify_all();
}

bool ExitReadiness::wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // An answer given before the wait began is found at once through answered_; at the limit the
  // result is whatever answered_ then holds.
  return changed_.wait_for(lock, limit, [this] { return answered_; });
}

ExitReadiness& exit_readiness() {
  static ExitReadiness readiness;
  return readiness;
}

void listen_for_exit_ready(PluginRegistry& plugins, ExitReadiness& readiness) {
  const Plugin* events = plugins.find("event");
  if (!events) return;
  Plugin wrapped = *events;
  // The original handler is copied into the wrapper, so it survives the replacement of its plugin.
  // readiness is held by reference and must outlive the registry's use of it.
  wrapped.handle = [inner = events->handle, &readiness](const std::string& command, Call call, AppContext& ctx) {
    const auto name = call.args.is_object() ? call.args.find("event") : call.args.end();
    if (name != call.args.end() && name->is_string()) {
      if (*name == kBeforeExitEvent)
        return call.reply(make_error("event " + std::string(kBeforeExitEvent) + " is sent by the host only"));
      // The event is not swallowed: after the answer is noted it still goes to the original
      // handler.
      if (*name == kExitReadyEvent) readiness.answer();
    }
    inner(command, std::move(call), ctx);
  };
  plugins.replace(std::move(wrapped));
}

bool prepare_page_for_exit(AppContext& ctx, std::chrono::milliseconds limit, ExitReadiness& readiness) {
  // Must come before the event is sent. The other way round, a quick answer could be wiped out and
  // the wait would run to its limit.
  readiness.ask();
  ctx.emit_to("main", kBeforeExitEvent, OrderedJson(nullptr));
  const bool answered = readiness.wait(limit);
  // The next process opens the database afresh: hand it a whole file, not one with a long log.
  if (db::DbService* database = ctx.database(); database && database->state()) {
    // Runs after the wait, so that drafts written by the page in that time are folded in as well,
    // and also when the page did not answer. A failure is only logged and does not stop the exit.
    auto done = db::db_wal_checkpoint(*database->state());
    if (!done) log()->warn("gpu-recovery: WAL checkpoint before the restart failed: {}", done.error());
  }
  return answered;
}

void exit_after_flush(AppContext& ctx, int code, std::chrono::milliseconds limit, ExitReadiness& readiness) {
  // A second Quit while the page writes its drafts would only ask it again and cut its time short.
  static std::atomic<bool> leaving{false};
  if (leaving.exchange(true)) return;
  log()->info("exit: asking the page to write its drafts first (up to {} ms)", limit.count());
  // ctx and readiness are captured by reference and used on a detached thread, so both must live
  // until the exit has been posted.
  auto flush_then_exit = [&ctx, code, limit, &readiness] {
    if (!prepare_page_for_exit(ctx, limit, readiness)) log()->warn("exit: the page did not answer in time");
    leaving = false;
    // The last use of the context: exit() only posts the end to the event loop.
    ctx.exit(code);
  };
  try {
    std::thread(flush_then_exit).detach();
  } catch (const std::system_error& e) {
    log()->error("exit: cannot start the thread that waits for the page: {}", e.what());
    leaving = false;
    // Without a thread to wait on, the program exits at once and the page is not asked; blocking
    // here would hold up the event loop that its answer needs.
    ctx.exit(code);
  }
}

}  // namespace dariv
