/*
 * Turns the counts and reasons of a restore run into sentences for the user. Each function derives
 * the remaining counts from those it is given, picks singular or plural, and words the outcome by
 * whether the run was one transaction (all undone) or not (what ran stays). Counts are unsigned,
 * so the order of the arguments and their ranges matter.
 */
#include "restore/texts.hpp"

#include <fmt/core.h>

namespace quorsql::restore::texts {

std::string time_limit(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  // The largest unit that divides evenly wins: 300000 gives "5 min", 90000 gives "90 s" and 1500
  // gives "1500 ms". Zero divides by everything, so the test for ms > 0 sends it on to "0 ms".
  if (ms > 0 && ms % 60000 == 0) return fmt::format("{} min", ms / 60000);
  if (ms > 0 && ms % 1000 == 0) return fmt::format("{} s", ms / 1000);
  return fmt::format("{} ms", ms);
}

std::string statement_timeout(std::chrono::milliseconds limit, std::uint64_t number,
                              std::string_view statement) {
  return fmt::format("Timeout (>{}) na naredbi #{}:\n{}", time_limit(limit), number, statement);
}

std::string connection_lost(std::uint64_t number, std::uint64_t total, std::uint64_t done,
                            bool one_transaction, std::string_view why, std::uint64_t sent_after) {
  const auto statements = [](std::uint64_t n) {
    return fmt::format("{} statement{}", n, n == 1 ? "" : "s");
  };
  // With number 3, sent_after 2 and total 10, last is 5 and after is 5: statements 3 to 5 had no
  // answer and 6 to 10 were not run. The caller keeps last within total, or the subtraction wraps.
  const std::uint64_t last = number + sent_after;
  const std::uint64_t after = total - last;
  const std::string not_run = fmt::format("{} after {} {} not run.", statements(after),
                                          sent_after ? "them" : "it", after == 1 ? "was" : "were");
  const std::string head = fmt::format(
      "The connection to the server was lost at statement {} of {} ({}). ", number, total, why);
  // The rollback settles the fate of the statements sent together, so this branch can say they are
  // undone; the other one has to call their effect unknown.
  if (one_transaction)
    return head + "The run was one transaction, which the server rolled back with the connection" +
           (sent_after
                ? fmt::format(", with statements {} to {}, which were sent together", number, last)
                : std::string()) +
           "; " + not_run;
  const std::string unknown =
      sent_after ? fmt::format(
                       "whether statements {} to {} took effect cannot be known (they were "
                       "sent together and had no answer); ",
                       number, last)
                 : fmt::format("whether statement {} took effect cannot be known; ", number);
  return head +
         fmt::format("Before it, {} ran and {}; ", statements(done), done == 1 ? "stays" : "stay") +
         unknown + not_run;
}

// Unlike connection_lost, this cannot say that the transaction was rolled back: the server may
// have carried out the COMMIT before the connection went. What stays certain is that the
// statements share one fate.
std::string commit_unanswered(std::uint64_t total, std::uint64_t done, std::string_view why) {
  return fmt::format(
      "The connection to the server was lost at the end of the run's one transaction ({}), "
      "after its COMMIT was sent and before the answer came. Whether the {} statement{} that ran "
      "(of {}) {} committed cannot be known: either all of {} are stored or none; read the "
      "database to learn which.",
      why, done, done == 1 ? "" : "s", total, done == 1 ? "was" : "were",
      done == 1 ? "it" : "them");
}

std::string transaction_ended(std::uint64_t number, std::uint64_t total, std::uint64_t done,
                              std::string_view why) {
  // The statement that ended the transaction is in neither count: at number 4 of 10 with 3 done, 6
  // were not run.
  const std::uint64_t after = total - number;
  return fmt::format(
      "The server rolled back the run's one transaction at statement {} of {} ({}). Nothing was "
      "committed: the {} statement{} that ran before it {} undone with it, and {} statement{} "
      "after it {} not run.",
      number, total, why, done, done == 1 ? "" : "s", done == 1 ? "was" : "were", after,
      after == 1 ? "" : "s", after == 1 ? "was" : "were");
}

std::string sent_without_answer(std::uint64_t number, bool one_transaction) {
  if (one_transaction)
    return fmt::format(
        "Sent together with statement {}, and rolled back with the run's one transaction when the "
        "connection to the server was lost.",
        number);
  return fmt::format(
      "Sent together with statement {}, whose connection to the server was lost before this "
      "statement's answer came: whether it took effect cannot be known.",
      number);
}

std::string stopped_with_program(std::string_view target, std::uint64_t reported,
                                 std::uint64_t total, std::uint64_t done, bool one_transaction) {
  const auto statements = [](std::uint64_t n) {
    return fmt::format("{} statement{}", n, n == 1 ? "" : "s");
  };
  const auto was = [](std::uint64_t n) { return n == 1 ? "was" : "were"; };
  const std::string head = fmt::format("The restore into {} was stopped with the program", target);
  // No statement has an outcome yet, so there is no number to name and nothing to call undone or
  // kept.
  if (reported == 0) return fmt::format("{} before any of its {} ran.", head, statements(total));
  // Held at 0 when reported exceeds total, where the unsigned difference would wrap to a huge
  // count.
  const std::uint64_t after = total > reported ? total - reported : 0;
  const std::string not_run = fmt::format("{} after it {} not run.", statements(after), was(after));
  if (one_transaction)
    return fmt::format(
        "{} after statement {} of {}. The run was one transaction, which was rolled back: the {} "
        "that ran {} undone, and {}",
        head, reported, total, statements(done), was(done), not_run);
  // Statements with an outcome that did not run: 5 reported and 3 done give ", 2 failed or were
  // left out", and 0 drops the phrase. It relies on done being at most reported.
  const std::uint64_t other = reported - done;
  return fmt::format("{} after statement {} of {}. {} ran and {}{}; {}", head, reported, total,
                     statements(done), done == 1 ? "stays" : "stay",
                     other ? fmt::format(", {} failed or {} left out", other, was(other)) : "",
                     not_run);
}

}  // namespace quorsql::restore::texts
