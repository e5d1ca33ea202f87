/*
 * Forks a child that caps its own file size, runs the callback and sends the string back through a
 * pipe, so the limit never applies to the test process.
 */
#include "tests/support/size_limited_child.h"

#if !defined(_WIN32)

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace testing_support {

std::string RunWithFileSizeLimit(std::uint64_t maxFileBytes,
                                 const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return "";
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    ::close(fds[0]);
    ::close(fds[1]);
    return "";
  }
  if (pid == 0) {
    ::close(fds[0]);
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {static_cast<rlim_t>(maxFileBytes), static_cast<rlim_t>(maxFileBytes)};
    // Exit codes 2 here and 3 below reach the parent through waitpid and fail the test there.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
    std::string answer = body();
    const char* p = answer.data();
    std::size_t left = answer.size();
    // A write may take only part of the answer, so the loop advances by what was accepted.
    while (left > 0) {
      ssize_t n = ::write(fds[1], p, left);
      if (n <= 0) ::_exit(3);
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);  // no test teardown in the child
  }
  ::close(fds[1]);
  std::string answer;
  char chunk[4096];
  // Reading comes before waitpid: a child blocked on a full pipe would never exit. End of file
  // needs the parent's write end closed first.
  for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    answer.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "the size-limited child did not end normally (status " << status << ")";
  }
  return answer;
}

}  // namespace testing_support

#endif
