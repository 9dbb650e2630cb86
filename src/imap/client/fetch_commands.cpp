#include "imap/client/fetch_commands.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "client/commands.h"
#include "imap/client/command_frame.h"
#include "imap/client/mail_ops.h"
#include "imap/client/message_parse.h"
#include "imap/client/raw_fetch.h"
#include "imap/client/step_limit.h"
#include "imap/client/uid_set.h"
#include "lib/logging.h"

namespace dariv::imap {

using boost::asio::awaitable;
using corvane::FetchRecord;
using corvane::ImapSession;
using Kind = corvane::MessageFlag::Kind;

namespace {

std::shared_ptr<spdlog::logger> client_log() { return logging::get("brelmo::imap::client"); }

// The words a road puts into its per-record warnings, so that a log reader can tell the chunked
// fetch from the folder sync.
struct RecordLabels {
  std::string_view road;           // "IMAP FETCH" or "IMAP sync_folder"
  std::string_view stream_error;   // prefix of " fetch stream error in {}: {}"
  bool sync = false;               // the parse warning reads differently on the two roads
};
constexpr RecordLabels kFetchLabels{"IMAP FETCH", "IMAP", false};
constexpr RecordLabels kSyncLabels{"IMAP sync_folder", "IMAP sync_folder", true};

void log_stream_error(const RecordLabels& labels, const std::string& folder, const corvane::ImapError& error) {
  client_log()->warn("{} fetch stream error in {}: {}", labels.stream_error, folder, error.to_string());
}

// A warning about one record: logged at once, or kept in `deferred` for the caller to log later.
void warn_record(std::vector<std::string>* deferred, std::string text) {
  if (deferred) deferred->push_back(std::move(text));
  else client_log()->warn("{}", text);
}

// One FETCH record into a message, or none (with a warning) when it lacks a UID or a body or will
// not parse.
std::optional<ImapMessage> message_from_record(const FetchRecord& record, const std::string& folder,
                                               const RecordLabels& labels,
                                               std::vector<std::string>* deferred = nullptr) {
  if (!record.uid) {
    warn_record(deferred, fmt::format("{} {}: response missing UID", labels.road, folder));
    return std::nullopt;
  }
  const std::uint32_t uid = *record.uid;
  auto body = record.fetch_body();
  if (!body) {
    warn_record(deferred, fmt::format("{} {}: UID {} has no body", labels.road, folder, uid));
    return std::nullopt;
  }
  bool is_read = false, is_starred = false, is_draft = false;
  for (const auto& flag : record.fetch_flags()) {
    is_read |= flag.kind == Kind::Seen;
    is_starred |= flag.kind == Kind::Flagged;
    is_draft |= flag.kind == Kind::Draft;
  }
  std::optional<std::int64_t> internal_date;
  if (auto date = record.fetch_internal_date()) internal_date = date->unix_seconds;
  auto parsed = parse_fetched_message(*body, uid, folder, static_cast<std::uint32_t>(body->size()), is_read,
                                      is_starred, is_draft, internal_date);
  if (!parsed) {
    if (labels.sync)
      warn_record(deferred, fmt::format("sync_folder: failed to parse UID {}: {}", uid, parsed.error()));
    else
      warn_record(deferred, fmt::format("Failed to parse message UID {}: {}", uid, parsed.error()));
    return std::nullopt;
  }
  return std::move(parsed.value());
}

// Parses the records of one answer on parse workers while the reader goes on reading the server's
// next records, and writes each message's JSON text there too; the messages come back in arrival
// order, those already done while the answer still arrives. A record that no worker has started on
// once the answer is complete is parsed by the reader itself, so the answer never waits for workers
// busy elsewhere.
//
// At most one worker for every two cores takes records at a time, each going on to the next record
// waiting: one task per record woke a thread per record, and a worker for each core left none for
// the reader and a server on the same machine, which then waited behind the parses.
//
// The workers are threads of their own, not the runtime's: a parse loop that held a runtime thread
// for a whole answer made the socket reads of every session on the runtime complete late, which
// left a fetch waiting about three times as long for the server's bytes as one without parses.
class ParseQueue {
 public:

  ParseQueue(const std::string& folder, const RecordLabels& labels)
      : folder_(std::make_shared<const std::string>(folder)), labels_(labels), waiting_(std::make_shared<Waiting>()) {}
  ParseQueue(const ParseQueue&) = delete;
  ParseQueue& operator=(const ParseQueue&) = delete;
  // An answer given up half-way: what no worker has started is not parsed at all, and what a worker
  // is parsing is waited for, so that no parse outlives the task it was for (a stopping runtime
  // destroys its tasks before the process tears down what a parse uses).
  ~ParseQueue() {
    for (auto& job : jobs_)
      if (job && !job->claim()) job->wait();
  }

  void add(FetchRecord&& record) {
    auto job = std::make_shared<Job>(std::move(record), folder_, labels_);
    jobs_.push_back(job);
    {
      std::lock_guard lock(waiting_->mutex);
      waiting_->jobs.push_back(job);
      if (waiting_->parsers >= parsers()) return;
      ++waiting_->parsers;
    }
    boost::asio::post(workers(), [waiting = waiting_] {
      while (true) {
        std::shared_ptr<Job> next;
        {
          std::lock_guard lock(waiting->mutex);
          if (waiting->jobs.empty()) {
            --waiting->parsers;
            return;
          }
          next = std::move(waiting->jobs.front());
          waiting->jobs.pop_front();
        }
        if (next->claim()) next->run();
      }
    });
  }

  // Each record's message (none when it was left out), its JSON text and deferred warnings, in
  // arrival order, for the records at the front that are done: the reader hands them on between
  // two records, so that little is left for the end of the answer.
  template <typename Each>
  void take_done(Each&& each) {
    for (; taken_ < jobs_.size() && jobs_[taken_]->done(); ++taken_) hand_on(jobs_[taken_], each);
  }

  // The same for every record not handed on yet, once the answer is complete.
  template <typename Each>
  void finish(Each&& each) {
    for (; taken_ < jobs_.size(); ++taken_) {
      auto& job = jobs_[taken_];
      if (job->claim()) job->run();
      else job->wait();
      hand_on(job, each);
    }
    jobs_.clear();
    taken_ = 0;
  }

 private:
  struct Job {
    enum State { kQueued, kClaimed, kDone };
    Job(FetchRecord&& r, std::shared_ptr<const std::string> f, const RecordLabels& l)
        : record(std::move(r)), folder(std::move(f)), labels(l) {}

    bool claim() {
      int queued = kQueued;
      return state.compare_exchange_strong(queued, kClaimed);
    }
    void run() {
      message = message_from_record(record, *folder, labels, &warnings);
      if (message) text = message_json_text(*message);
      state.store(kDone);
      state.notify_all();
    }
    void wait() {
      for (int now = state.load(); now != kDone; now = state.load()) state.wait(now);
    }
    bool done() const { return state.load() == kDone; }

    FetchRecord record;
    std::shared_ptr<const std::string> folder;  // shared: a job may outlive the answer it was for
    const RecordLabels& labels;
    std::atomic<int> state{kQueued};
    std::optional<ImapMessage> message;
    std::vector<std::uint8_t> text;  // the message's JSON text
    std::vector<std::string> warnings;
  };

  // A handed-on job is dropped at once: its record holds the bytes the server sent for it.
  template <typename Each>
  static void hand_on(std::shared_ptr<Job>& job, Each& each) {
    each(job->message, job->text, job->warnings);
    job.reset();
  }

  static int parsers() {
    static const int n = static_cast<int>(std::max(1u, std::thread::hardware_concurrency() / 2));
    return n;
  }

  // Shared by every answer and never destroyed: its threads only wait when no answer is being
  // parsed, and the destructor above keeps any parse from running on into the process's end.
  static boost::asio::thread_pool::executor_type workers() {
    static boost::asio::thread_pool* pool = new boost::asio::thread_pool(static_cast<std::size_t>(parsers()));
    return pool->get_executor();
  }

  // The records no worker has taken yet, and how many workers are taking them; shared with the
  // workers, which may outlive the answer.
  struct Waiting {
    std::mutex mutex;
    std::deque<std::shared_ptr<Job>> jobs;
    int parsers = 0;
  };

  std::shared_ptr<const std::string> folder_;
  const RecordLabels& labels_;
  std::vector<std::shared_ptr<Job>> jobs_;
  std::size_t taken_ = 0;  // the jobs before it are handed on (and dropped)
  std::shared_ptr<Waiting> waiting_;
};

// One UID FETCH of message bodies under the fetch limit.
awaitable<Result<FetchItems>> fetch_batch_within_limit(ImapSession& session, const std::string& folder,
                                                       const std::string& uid_set) {
  const Millis limit = imap_limits().fetch;
  auto fetched = co_await within(limit, fetch_message_batch(session, folder, uid_set));
  if (!fetched) co_return make_error(timed_out_text("UID FETCH " + folder, limit));
  co_return std::move(*fetched);
}

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_month(std::string_view s) {
  static constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                               "jul", "aug", "sep", "oct", "nov", "dec"};
  if (s.size() != 3) return false;
  std::string lower;
  for (char c : s) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::find(kMonths.begin(), kMonths.end(), lower) != kMonths.end();
}

// The RFC 3501 `date-text` form: date-day "-" date-month "-" date-year.
bool is_imap_date(std::string_view text) {
  auto first = text.find('-');
  if (first == std::string_view::npos) return false;
  auto second = text.find('-', first + 1);
  if (second == std::string_view::npos) return false;
  std::string_view day = text.substr(0, first);
  std::string_view month = text.substr(first + 1, second - first - 1);
  std::string_view year = text.substr(second + 1);
  return is_digits(day) && day.size() <= 2 && is_month(month) && is_digits(year) && year.size() == 4;
}

// The common start of both folder commands once the frame has selected the folder: the folder's
// state and the UID SEARCH hits, ascending.
awaitable<Result<SearchFolderResult>> search_selected(CommandSession& cs, const std::string& folder,
                                                      const std::string& query) {
  const Millis limit = imap_limits().search;
  const std::string step = "UID SEARCH " + query + " " + folder;
  auto hits = co_await within(limit, corvane::run_uid_search(cs.session, query));
  if (!hits) co_return make_error(timed_out_text(step, limit));
  if (!*hits) co_return make_error(step + " failed: " + hits->error().to_string());
  SearchFolderResult found{collect_uids(std::move(hits->value())), folder_status_from(*cs.mailbox)};
  std::sort(found.uids.begin(), found.uids.end());
  co_return found;
}

}  // namespace

ImapFolderStatus folder_status_from(const corvane::MailboxInfo& m) {
  return {m.uid_validity.value_or(0), m.uid_next.value_or(0), m.exists, m.unseen.value_or(0), m.highest_modseq};
}

Result<std::string> search_query(const std::optional<std::string>& since_date) {
  if (!since_date) return std::string("ALL");
  // Unquoted on the command line: anything but a plain date could change or add a command.
  if (!is_imap_date(*since_date))
    return make_error("sinceDate is not an IMAP date such as 5-Mar-2026: " + *since_date);
  return "SINCE " + *since_date;
}

namespace {

// What a fetch tells its caller about the session beside the messages.
struct FetchSideNotes {
  // The answer held responses the library could not read: the messages stand, but the session may
  // be out of step with the server.
  bool stream_errors = false;
  // Every record was a message asked for, body and all: a record without one is the server telling
  // of another client's flag change, after which the folder's state is no longer the one selected.
  bool only_asked_records = false;
};

// With `reuse`, a session that still has the folder selected, unchanged, skips the SELECT.
awaitable<Result<FetchMessagesResult>> fetch_by_uids(ImapSession& session, const std::string& folder,
                                                     const std::string& uid_set, FetchSideNotes& notes,
                                                     bool reuse) {
  // Two statements, not one conditional expression: GCC 12 destroys the result of a co_await
  // inside `?:` twice.
  Result<corvane::MailboxInfo> selected = make_error("");
  if (reuse)
    selected = co_await select_or_reuse(session, folder);
  else
    selected = co_await select_folder(session, folder);
  if (!selected) co_return make_error(selected.error());
  FetchMessagesResult result;
  result.folder_status = folder_status_from(*selected);
  const ImapFolderStatus& status = result.folder_status;
  client_log()->info("IMAP SELECT {}: exists={}, uidvalidity={}, uidnext={}, fetching UIDs: {}", folder,
                     status.exists, status.uidvalidity, status.uidnext, uid_set);

  // Each message is parsed as its record arrives, while the server goes on sending the next ones;
  // the log still tells the answer's outcome first and then what became of each record.
  FetchItems failed;  // the error items, in arrival order
  std::vector<std::string> record_warnings;
  std::size_t records = 0;
  bool only_bodies = true;
  ParseQueue parses(folder, kFetchLabels);
  // Each message comes with its JSON text, so that the command's answer is joined from the texts
  // rather than written in one pass over the whole chunk after the server's last byte.
  auto take = [&](std::optional<ImapMessage>& message, std::vector<std::uint8_t>& text,
                  std::vector<std::string>& warnings) {
    if (message) {
      result.messages.push_back(std::move(*message));
      result.message_texts.push_back(std::move(text));
    }
    std::move(warnings.begin(), warnings.end(), std::back_inserter(record_warnings));
  };
  const Millis limit = imap_limits().fetch;
  auto fetched = co_await within(
      limit, fetch_message_batch_each(session, folder, uid_set, [&](corvane::Result<FetchRecord>&& item) {
        if (!item) {
          failed.push_back(std::move(item));
          return;
        }
        ++records;
        // A record with a body answers the fetch (a server sends bodies only when asked for them);
        // any other record is news about the folder.
        only_bodies = only_bodies && item->uid.has_value() && item->fetch_body().has_value();
        parses.add(std::move(item.value()));
        parses.take_done(take);
      }));
  if (!fetched) co_return make_error(timed_out_text("UID FETCH " + folder, limit));
  if (!*fetched) co_return make_error(fetched->error());
  parses.finish(take);

  for (const auto& item : failed) log_stream_error(kFetchLabels, folder, item.error());
  client_log()->info("IMAP FETCH {}: {} ok, {} errors from uid_fetch", folder, records, failed.size());
  notes.stream_errors = !failed.empty();
  notes.only_asked_records = failed.empty() && only_bodies;
  // A connection that ended half-way is no answer in a form the library cannot read: the raw road
  // would only meet the same network, and its connect time-out would then stand for the loss. The
  // records that came before the cut are answered (the session is then not reused), and the caller
  // asks again for the messages they lack; with none, the loss is the answer.
  if (auto lost = lost_connection_text(failed); lost && records == 0)
    co_return make_error("UID FETCH " + folder + " failed: " + *lost);

  // Some servers answer in a form the library takes nothing from; only then is the raw road worth
  // its second connection. Records that merely fail to parse do not count as that case.
  if (records == 0 && status.exists != 0) {
    client_log()->warn("IMAP {}: corvane returned 0 items but exists={}. Falling back to raw TCP fetch...", folder,
                       status.exists);
    co_return make_error(std::string(kEmptyFetchMarker) + folder);
  }

  for (const auto& warning : record_warnings) client_log()->warn("{}", warning);
  co_return result;
}

}  // namespace

awaitable<Result<FetchMessagesResult>> imap_fetch_by_uids(ImapSession& session, const std::string& folder,
                                                          const std::string& uid_set) {
  FetchSideNotes notes;
  co_return co_await fetch_by_uids(session, folder, uid_set, notes, false);
}

awaitable<Result<FetchMessagesResult>> imap_fetch_messages(ImapConfig config, std::string folder,
                                                           std::vector<std::uint32_t> uids) {
  if (uids.empty()) co_return make_error("No UIDs provided");
  const std::string uid_set = make_uid_set(uids);
  co_return co_await run_imap_command<FetchMessagesResult>(
      config, std::nullopt, [&](CommandSession& cs) -> awaitable<Result<FetchMessagesResult>> {
        FetchSideNotes notes;
        auto fetched = co_await fetch_by_uids(cs.session, folder, uid_set, notes, true);
        if (fetched) {
          cs.reusable = !notes.stream_errors;
          cs.selection_intact = notes.only_asked_records;
          co_return fetched;
        }
        if (!fetched.error().starts_with(kEmptyFetchMarker)) co_return fetched;
        // The pooled session stays open, idle, while the raw road runs, and is closed afterwards.
        cs.reusable = false;
        logging::get("brelmo::commands")->info("Falling back to raw TCP fetch for folder {}", folder);
        co_return co_await raw_fetch_messages(config, folder, uid_set);
      });
}

awaitable<Result<SearchFolderResult>> imap_search_folder(ImapConfig config, std::string folder,
                                                         std::optional<std::string> since_date) {
  auto query = search_query(since_date);
  if (!query) co_return make_error(query.error());
  co_return co_await run_imap_command<SearchFolderResult>(
      config, folder, [&](CommandSession& cs) -> awaitable<Result<SearchFolderResult>> {
        auto found = co_await search_selected(cs, folder, *query);
        if (!found) co_return found;
        const SearchFolderResult& result = *found;
        client_log()->info("IMAP search_folder {}: {} UIDs found (search={}), uidvalidity={}", folder,
                           result.uids.size(), *query, result.folder_status.uidvalidity);
        // A search reads only; any news the server sent meanwhile was counted on the session.
        cs.selection_intact = true;
        co_return found;
      });
}

awaitable<Result<SyncFolderResult>> imap_sync_folder(ImapConfig config, std::string folder, std::uint32_t batch_size,
                                                     std::optional<std::string> since_date) {
  auto query = search_query(since_date);
  if (!query) co_return make_error(query.error());
  co_return co_await run_imap_command<SyncFolderResult>(
      config, folder, [&](CommandSession& cs) -> awaitable<Result<SyncFolderResult>> {
        auto found = co_await search_selected(cs, folder, *query);
        if (!found) co_return make_error(found.error());
        SyncFolderResult result{std::move(found->uids), {}, found->folder_status};
        client_log()->info("IMAP sync_folder {}: {} UIDs found (search={}), uidvalidity={}, batch_size={}", folder,
                           result.uids.size(), *query, result.folder_status.uidvalidity, batch_size);
        if (result.uids.empty()) co_return result;
        if (batch_size == 0) co_return make_error("batchSize must be at least 1");

        for (std::size_t start = 0; start < result.uids.size(); start += batch_size) {
          const std::size_t end = std::min(result.uids.size(), start + batch_size);
          const std::vector<std::uint32_t> batch(result.uids.begin() + static_cast<std::ptrdiff_t>(start),
                                                 result.uids.begin() + static_cast<std::ptrdiff_t>(end));
          const std::string uid_set = make_uid_set(batch);
          auto fetched = co_await fetch_batch_within_limit(cs.session, folder, uid_set);
          if (!fetched) co_return make_error(fetched.error());
          if (auto lost = lost_connection_text(*fetched))
            co_return make_error("UID FETCH " + folder + " failed: " + *lost);
          if (has_error_items(*fetched)) cs.reusable = false;
          for (const auto& item : *fetched) {
            if (!item) {
              log_stream_error(kSyncLabels, folder, item.error());
              continue;
            }
            if (auto message = message_from_record(item.value(), folder, kSyncLabels))
              result.messages.push_back(std::move(*message));
          }
        }
        client_log()->info("IMAP sync_folder {}: fetched {} messages", folder, result.messages.size());
        co_return result;
      });
}

}  // namespace dariv::imap
