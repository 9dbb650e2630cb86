// Binds a command body with typed parameters to the dispatcher: the arguments named by `keys` are
// taken from the call's JSON object in order and decoded before the body runs. The first key that
// is missing or ill-typed rejects the call with the invalid-args text, and the body never runs, so
// a task never opens a connection for a call it cannot decode.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "lib/decode.h"
#include "lib/dispatcher.h"

namespace dariv {

// What a body receives besides its arguments: the host (injected) and the calling window.
struct Invocation {
  AppContext* app;
  CallerInfo caller;
  std::string_view command;
};

// A synchronous body gets the call's arguments as its own: nothing reads them after it, so a body
// that writes megabytes of values (a batch) may move them out instead of copying. Bodies that only
// read them take `const Json&`.
using SyncBody = std::function<CommandResult(Invocation&, Json&&)>;
using TaskBody = std::function<boost::asio::awaitable<CommandResult>(Invocation, Json)>;

struct CommandSpec {
  std::string_view name;
  SyncBody sync;  // exactly one of the two is set
  TaskBody task;
  // A synchronous command that runs on the database thread, in call order, instead of the
  // calling thread, so a write waiting on a lock never holds the event loop.
  bool on_db_thread = false;
  // A synchronous command whose body blocks for long (Enchant opening a dictionary or searching
  // for suggestions) runs on the runtime's blocking strand and answers from there, so the thread
  // that called it (the window's event loop) goes on drawing meanwhile.
  bool off_caller_thread = false;
};

const CommandSpec* find_command(std::string_view name);

template <typename T>
CommandResult to_command_result(Result<T> r) {
  if (!r) return make_error(r.error());
  return OrderedJson(std::move(*r));
}

namespace detail {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// `Args` is `const Json` for a synchronous body, which only borrows the call's arguments, and
// `Json` for a task, which owns them.
template <typename T, typename Args>
Status take_arg(Args& args, std::string_view key, std::string_view command, std::optional<T>& out) {
  Args* value = nullptr;
  if (args.is_object()) {
    auto it = args.find(std::string(key));
    if (it != args.end()) value = &*it;
  }
  if (!value) {
    if constexpr (IsOptional<T>::value) {
      out.emplace();
      return ok_status();
    } else {
      return make_error(invalid_args_text(
          key, command, "command " + std::string(command) + " missing required key " + std::string(key)));
    }
  }
  if constexpr (std::is_same_v<T, std::string> && !std::is_const_v<Args>) {
    // Moved, not copied: a text argument can be a whole message with its attachments.
    if (value->is_string()) {
      out.emplace(std::move(value->template get_ref<std::string&>()));
      return ok_status();
    }
  }
  auto decoded = decode::Decoder<T>::decode(*value);
  if (!decoded) return make_error(invalid_args_text(key, command, decoded.error()));
  out.emplace(std::move(*decoded));
  return ok_status();
}

template <typename... A, typename Args, std::size_t... I>
Result<std::tuple<A...>> decode_all(Args& args, std::string_view command,
                                    const std::array<std::string_view, sizeof...(A)>& keys,
                                    std::index_sequence<I...>) {
  std::tuple<std::optional<A>...> slots;
  Status status = ok_status();
  // Left to right, stopping at the first failure: the error names the first bad key in row order.
  if constexpr (sizeof...(A) > 0) {
    (void)((status = take_arg<A>(args, keys[I], command, std::get<I>(slots)), status.ok()) && ...);
  } else {
    (void)args, (void)command, (void)keys;
  }
  if (!status) return make_error(status.error());
  return std::tuple<A...>(std::move(*std::get<I>(slots))...);
}

}  // namespace detail

// `args` is `const Json` or, when the caller owns the arguments and gives them up, `Json`.
template <typename... A, typename Args>
Result<std::tuple<A...>> decode_args(Args& args, std::string_view command,
                                     const std::array<std::string_view, sizeof...(A)>& keys) {
  return detail::decode_all<A...>(args, command, keys, std::index_sequence_for<A...>{});
}

// body: CommandResult(Invocation&, A...)
template <typename... A, typename F>
SyncBody bind_sync(std::array<std::string_view, sizeof...(A)> keys, F body) {
  return [keys, body](Invocation& inv, const Json& args) -> CommandResult {
    auto decoded = decode_args<A...>(args, inv.command, keys);
    if (!decoded) return make_error(decoded.error());
    return std::apply([&](auto&&... a) { return body(inv, std::move(a)...); }, std::move(*decoded));
  };
}

// An answer that is known before anything is awaited (arguments that did not decode, a body that
// does its work in place).
boost::asio::awaitable<CommandResult> answer_now(CommandResult result);

// A body's awaited result as the command's answer. One coroutine per result type, not per command:
// coroutines are what makes a table of command bindings slow to compile.
template <typename T>
boost::asio::awaitable<CommandResult> answer_from(boost::asio::awaitable<Result<T>> op) {
  co_return to_command_result(co_await std::move(op));
}

// The same for a result that carries whole messages: written straight as JSON text by its
// `answer_text`, with no JSON value built in between.
template <typename T>
boost::asio::awaitable<CommandResult> answer_as_text(boost::asio::awaitable<Result<T>> op) {
  Result<T> r = co_await std::move(op);
  if (!r) co_return make_error(r.error());
  co_return answer_text(*r);
}

// body: boost::asio::awaitable<CommandResult>(Invocation, A...). The body is called only with
// decoded arguments, when the dispatcher starts the task on the worker pool.
template <typename... A, typename F>
TaskBody bind_task(std::array<std::string_view, sizeof...(A)> keys, F body) {
  return [keys, body](Invocation inv, Json args) -> boost::asio::awaitable<CommandResult> {
    auto decoded = decode_args<A...>(args, inv.command, keys);
    if (!decoded) return answer_now(make_error(decoded.error()));
    return std::apply([&](auto&&... a) { return body(inv, std::move(a)...); }, std::move(*decoded));
  };
}

}  // namespace dariv
