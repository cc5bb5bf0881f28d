"""What tests read of the child Pythons they start and interrupt."""
import queue
import textwrap
import threading

# A child's function (it imports threading and time): how many of its
# threads other than the calling one still run a second later, once a call
# returned (a pool's threads, which the call may leave to end by themselves).
LEFT_RUNNING = textwrap.dedent("""
    def left_running():
        others = [thread for thread in threading.enumerate() if thread is not threading.current_thread()]
        deadline = time.monotonic() + 1
        for thread in others:
            thread.join(max(0, deadline - time.monotonic()))
        return sum(thread.is_alive() for thread in others)
""")


class Lines:
    """A child's lines as they come, each waited for at most so long (a
    thread reads them: a select() on the pipe misses lines its reader has
    taken in already)."""

    def __init__(self, stream):
        self.lines = queue.Queue()
        threading.Thread(target=self.read, args=(stream,), daemon=True).start()

    def read(self, stream):
        try:
            for line in stream:
                self.lines.put(line)
        except (OSError, ValueError):  # closed under it: the child has been ended
            pass
        self.lines.put("")

    def within(self, seconds):
        """The next line, or "" when none comes for that long."""
        try:
            return self.lines.get(timeout=seconds)
        except queue.Empty:
            return ""
