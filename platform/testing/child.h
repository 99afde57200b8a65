// A child process that takes something (a byte-range lock, a sharing mode)
// and holds it while the test looks from the parent: the child reports
// through a pipe whether it got it, then waits to be killed. Killing it
// releases what it held the way a crashed holder does. Test code only.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace arbortest {

class ChildHolding {
 public:
  // Forks a child that runs `take` and holds what it took until killed;
  // what `take` opens must outlive it (leave descriptors open, make objects
  // with new): the child never returns from here.
  explicit ChildHolding(const std::function<bool()>& take) {
    int ready[2];
    if (pipe(ready) != 0) {
      ADD_FAILURE() << "no pipe";
      return;
    }
    m_child = fork();
    if (m_child == 0) {
      close(ready[0]);
      char ok = 'n';
      try {
        ok = take() ? 'y' : 'n';
      } catch (...) {
        // Nothing may unwind into the test program's copy in the child.
      }
      if (write(ready[1], &ok, 1) != 1) _exit(2);
      for (;;) pause();
    }
    close(ready[1]);
    if (m_child < 0) {
      ADD_FAILURE() << "cannot fork";
      close(ready[0]);
      return;
    }
    char ok = 0;
    m_took = read(ready[0], &ok, 1) == 1 && ok == 'y';
    close(ready[0]);
  }
  ~ChildHolding() { Kill(); }
  ChildHolding(const ChildHolding&) = delete;
  ChildHolding& operator=(const ChildHolding&) = delete;

  // Whether the child got what it was to take.
  bool Took() const { return m_took; }

  // Kills the child with SIGKILL and reaps it; what it held is free after.
  void Kill() {
    if (m_child <= 0) return;
    kill(m_child, SIGKILL);
    int status = 0;
    if (waitpid(m_child, &status, 0) != m_child) ADD_FAILURE() << "the child was not reaped";
    m_child = -1;
  }

 private:
  pid_t m_child = -1;
  bool m_took = false;
};

}  // namespace arbortest
