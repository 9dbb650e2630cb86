// Parse throughput of one captured FETCH answer (untagged FETCH responses with message literals)
// through the IMAP library's response parser against libetpan's parser over the same bytes.
// Ours yields views into the buffer; libetpan copies every literal into its own structures.
// Usage: fetch_stream_bench CAPTURE [rounds]
#include <libetpan/libetpan.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_timer.h"
#include "parse/response.h"

namespace {

// A mailstream that reads from memory, so libetpan's time is its parser's, not a socket's.
struct MemorySource {
  const char* data;
  std::size_t left;
};

ssize_t memory_read(mailstream_low* s, void* buf, size_t count) {
  auto* src = static_cast<MemorySource*>(s->data);
  std::size_t n = std::min(count, src->left);
  std::memcpy(buf, src->data, n);
  src->data += n;
  src->left -= n;
  return static_cast<ssize_t>(n);
}
ssize_t memory_write(mailstream_low*, const void*, size_t count) { return static_cast<ssize_t>(count); }
int memory_close(mailstream_low*) { return 0; }
int memory_fd(mailstream_low*) { return -1; }
void memory_free(mailstream_low* s) { std::free(s); }
void memory_cancel(mailstream_low*) {}
struct mailstream_cancel* memory_get_cancel(mailstream_low*) { return nullptr; }
carray* memory_chain(mailstream_low*) { return nullptr; }
int memory_idle(mailstream_low*) { return 0; }

mailstream_low_driver memory_driver = {memory_read, memory_write,    memory_close,  memory_fd,
                                       memory_free, memory_cancel,   memory_get_cancel, memory_chain,
                                       memory_idle, memory_idle,     memory_idle};

// Returns the number of FETCH responses libetpan delivered.
std::size_t parse_libetpan(const std::string& stream) {
  MemorySource src{stream.data(), stream.size()};
  mailimap* session = mailimap_new(0, nullptr);
  session->imap_stream = mailstream_new(mailstream_low_new(&src, &memory_driver), 65536);
  std::size_t fetches = 0;
  if (mailimap_read_line(session)) {
    mailimap_response* response = nullptr;
    if (mailimap_parse_response(session, &response) == MAILIMAP_NO_ERROR) {
      for (clistiter* it = clist_begin(response->rsp_cont_req_or_resp_data_list); it; it = clist_next(it)) {
        auto* item = static_cast<mailimap_cont_req_or_resp_data*>(clist_content(it));
        if (item->rsp_type == MAILIMAP_RESP_RESP_DATA &&
            item->rsp_data.rsp_resp_data->rsp_type == MAILIMAP_RESP_DATA_TYPE_MESSAGE_DATA)
          ++fetches;
      }
      mailimap_response_free(response);
    }
  }
  mailimap_free(session);
  return fetches;
}

std::size_t parse_ours(std::vector<char>& buf) {
  std::size_t at = 0, fetches = 0;
  while (at < buf.size()) {
    auto out = corvane::parse::parse_response(buf.data() + at, buf.size() - at);
    if (out.state != corvane::parse::ParseOutcome::State::Complete) break;
    fetches += out.response.kind == corvane::parse::Kind::Fetch;
    at += out.consumed;
  }
  return fetches;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fetch_stream_bench CAPTURE [rounds]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::string stream(std::istreambuf_iterator<char>(in), {});
  // libetpan reads up to the tagged completion, which the capture leaves out, and accepts only
  // the tag a new session of its own would have sent.
  mailimap* probe = mailimap_new(0, nullptr);
  stream += std::to_string(probe->imap_tag) + " OK Fetch completed.\r\n";
  mailimap_free(probe);
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

  double best_ours = 1e9, best_peer = 1e9;
  std::size_t ours = 0, peer = 0;
  for (int r = 0; r < rounds; ++r) {
    // The parser unescapes quoted strings in place, so every round gets fresh bytes.
    std::vector<char> buf(stream.begin(), stream.end());
    best_ours = std::min(best_ours, dariv::bench::seconds([&] { ours = parse_ours(buf); }));
    best_peer = std::min(best_peer, dariv::bench::seconds([&] { peer = parse_libetpan(stream); }));
  }
  if (ours == 0 || ours != peer) {
    std::fprintf(stderr, "fetch_stream: parsers disagree: ours %zu FETCH responses, libetpan %zu\n", ours, peer);
    return 1;
  }
  std::printf("fetch_stream: %zu FETCH responses (%.1f MB): corvane %.1f ms, libetpan %.1f ms, "
              "ratio %.2fx libetpan's speed (goal: at least 2x)\n",
              ours, stream.size() / 1e6, best_ours * 1e3, best_peer * 1e3, best_peer / best_ours);
  return 0;
}
