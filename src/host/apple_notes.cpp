/*
 * Runs a read-only JavaScript for Automation script through an external runner to export Apple
 * Notes as one JSON message per output line, and serves back the attachment files the script
 * saved. exportNotes first clears any earlier export through finish, then creates a fresh
 * temporary directory holding the script and a files folder, and records it in dir_. It spawns the
 * runner with its output and error streams piped, and hands each complete, valid UTF-8 output line
 * to onLine until the runner exits. Until finish removes the directory, file reads a saved
 * attachment, but only if the file's canonical path lies inside that directory. mutex_ guards dir_
 * in current, finish, file and exportNotes.
 */
#include "host/apple_notes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

// The process environment, passed unchanged to posix_spawn so the runner inherits it.
extern char** environ;

namespace qm::host {

namespace fs = std::filesystem;

// The script gets the attachment root as its first argument. It writes one start message carrying
// the note total, then one locked, failed or note message per note, then end. Every note, locked
// or failed ones included, takes the next number i, and its attachments go to root/i as "<count
// saved so far>-<name>".
std::string_view appleNotesScript() {
  // Read-only: it lists, reads and saves attachments to files; it never changes a note.
  static constexpr std::string_view kScript = R"js(ObjC.import('Foundation');

// Apple Notes names its deleted-notes folder in the system language only.
const DELETED = ['recently deleted', 'nesen izdzēstās', 'nesen izdzēstie', 'zuletzt gelöscht',
  'недавно удаленные', 'недавно удалённые', 'neseniai ištrinta', 'hiljuti kustutatud',
  'supprimés récemment', 'eliminadas recientemente'];
const PICTURE = /\.(png|jpg|jpeg|gif|heic|heif|webp|tif|tiff|bmp)$/i;
const HAS_EXTENSION = /\.[A-Za-z0-9]+$/;
const stdout = $.NSFileHandle.fileHandleWithStandardOutput;

// One message, one line, one write (console.log goes to standard error).
function emit(message) {
  stdout.writeData($(JSON.stringify(message) + '\n').dataUsingEncoding($.NSUTF8StringEncoding));
}

function saveFiles(note, html, dir, files) {
  const inBody = (html.match(/<img[^>]+src="data:/g) || []).length;
  let pictures = 0;
  const saved = [];
  let failed = 0;
  for (const attachment of note.attachments()) {
    let name = '';
    try {
      name = String(attachment.name() || '');
    } catch (e) {
      name = '';
    }
    name = name.replace(/[\/:\\]/g, '-');
    // Tables and link previews have no file name; their content is in the body already.
    if (!name || !HAS_EXTENSION.test(name)) continue;
    if (PICTURE.test(name)) {
      pictures++;
      // The first pictures are the ones pasted into the body.
      if (pictures <= inBody) continue;
    }
    const target = dir + '/' + saved.length + '-' + name;
    try {
      attachment.save({ in: Path(target) });
      if (files.fileExistsAtPath($(target))) saved.push({ name: name, path: target });
      else failed++;
    } catch (e) {
      failed++;
    }
  }
  return { files: saved, failed: failed };
}

function run(argv) {
  const root = argv[0];
  const Notes = Application('Notes');
  const files = $.NSFileManager.defaultManager;
  const folders = [];
  for (const account of Notes.accounts()) {
    const accountName = account.name();
    for (const folder of account.folders()) {
      const name = folder.name();
      if (DELETED.indexOf(name.toLowerCase()) >= 0) continue;
      let parent = null;
      try {
        const container = folder.container().name();
        parent = container === accountName ? null : container;
      } catch (e) {
        parent = null;
      }
      folders.push({ folder: folder, name: name, parent: parent, count: folder.notes.length });
    }
  }
  emit({ type: 'start', total: folders.reduce((n, f) => n + f.count, 0) });
  let next = 0;
  for (const f of folders) {
    for (const note of f.folder.notes()) {
      const i = next++;
      try {
        if (note.passwordProtected()) {
          emit({ type: 'locked' });
          continue;
        }
        const html = note.body();
        const dir = root + '/' + i;
        files.createDirectoryAtPathWithIntermediateDirectoriesAttributesError($(dir), true, $(), $());
        const result = saveFiles(note, html, dir, files);
        emit({
          type: 'note',
          folder: f.name,
          parent: f.parent,
          title: note.name(),
          created: note.creationDate().toISOString(),
          modified: note.modificationDate().toISOString(),
          html: html,
          files: result.files,
          failedFiles: result.failed,
        });
      } catch (e) {
        emit({ type: 'failed' });
      }
    }
  }
  emit({ type: 'end' });
  return '';
}
)js";
  return kScript;
}

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0.
std::size_t utf8Length(std::string_view s, std::size_t i) {
  // Lead bytes C0, C1 and F5–FF fall through to the final else, so overlong two-byte forms and
  // sequences starting past U+10FFFF are rejected here.
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t n;
  std::uint32_t cp;
  if (c < 0x80) return 1;
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2;
    cp = c & 0x1f;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    cp = c & 0x0f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3f);
  }
  // Rejects the remaining overlong forms and UTF-16 surrogates: E0 80 80 decodes to 0, which is
  // below 0x800, so the result is 0.
  if ((n == 3 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) ||
      (n == 4 && (cp < 0x10000 || cp > 0x10ffff))) {
    return 0;
  }
  return n;
}

bool validUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8Length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Each byte that does not start a valid sequence becomes one U+FFFD, and decoding resumes at the
// very next byte.
std::string lossyUtf8(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8Length(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// Returns an empty string when only spaces, tabs and line breaks are present.
std::string trimmed(std::string s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Closes whichever pipe ends are still open on every return path. The code sets an end to -1 once
// it has closed it itself.
struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
};

// Whether `path` lies inside `dir`, component by component (both canonical).
bool inside(const fs::path& path, const fs::path& dir) {
  // The comparison works on whole components, not characters, so /tmp/ab is not inside /tmp/a,
  // though a string prefix test would accept it.
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
    if (d->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *d) return false;
  }
  return true;
}

}  // namespace

AppleNotesExports::AppleNotesExports(fs::path runner, fs::path tempRoot)
    : runner_(std::move(runner)), tempRoot_(std::move(tempRoot)) {}

AppleNotesExports::~AppleNotesExports() = default;

bool AppleNotesExports::available() const {
  // Available only when a runner path is set and the file at that path is executable.
  return !runner_.empty() && ::access(runner_.c_str(), X_OK) == 0;
}

std::optional<fs::path> AppleNotesExports::current() {
  std::lock_guard lock(mutex_);
  return dir_;
}

// Moving dir_ out and removing the directory both happen under the lock, so a concurrent file call
// sees either the old directory intact or no import at all.
void AppleNotesExports::finish() {
  std::optional<fs::path> dir;
  {
    std::lock_guard lock(mutex_);
    dir = std::move(dir_);
    dir_.reset();
    if (dir) {
      std::error_code ec;
      fs::remove_all(*dir, ec);  // what cannot be removed stays; nothing more to do
    }
  }
}

Status AppleNotesExports::exportNotes(const std::function<bool(std::string line)>& onLine) {
  // Removes any earlier export's directory, so dir_ only ever names the directory of this run.
  finish();
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // The current time in nanoseconds gives each run its own directory name.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  if (nanos < 0) return Status::failure("the system clock is set before 1970");
  const fs::path dir = tempRoot_ / ("quillmark-apple-notes-" + std::to_string(nanos));
  const fs::path script = dir / "export.js";
  const fs::path files = dir / "files";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Status::failure(ec.message());
  {
    std::ofstream out(script, std::ios::binary | std::ios::trunc);
    out << appleNotesScript();
    out.flush();
    if (!out) return Status::failure(std::strerror(errno));
  }
  fs::create_directories(files, ec);
  if (ec) return Status::failure(ec.message());
  {
    std::lock_guard lock(mutex_);
    // dir_ is published only after the script and the files folder exist. From this point file
    // accepts paths under it, and finish can remove it.
    dir_ = dir;
  }

  Pipe out;
  Pipe err;
  int fds[2];
  // With O_CLOEXEC, the child keeps only the copies placed on descriptors 1 and 2, not the
  // original pipe ends.
  if (::pipe2(fds, O_CLOEXEC) != 0) return Status::failure(std::strerror(errno));
  out.read = fds[0];
  out.write = fds[1];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Status::failure(std::strerror(errno));
  err.read = fds[0];
  err.write = fds[1];
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The runner's standard input is /dev/null, so it can never block waiting for input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  const std::string runner = runner_.string();
  const std::string scriptPath = script.string();
  const std::string filesPath = files.string();
  // The runner is invoked as runner -l JavaScript script files. The files path reaches the
  // script's run function as argv[0].
  char* argv[] = {const_cast<char*>(runner.c_str()),    const_cast<char*>("-l"),
                  const_cast<char*>("JavaScript"),      const_cast<char*>(scriptPath.c_str()),
                  const_cast<char*>(filesPath.c_str()), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, runner.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return Status::failure(std::strerror(spawned));
  ::close(out.write);
  out.write = -1;
  ::close(err.write);
  err.write = -1;

  // Standard output line by line as it comes; standard error gathered beside it so that a
  // runner writing much to it never stalls.
  std::string pending;
  std::string errors;
  std::string failure;
  bool outOpen = true;
  bool errOpen = true;
  char chunk[8192];
  while ((outOpen || errOpen) && failure.empty()) {
    pollfd polls[2];
    nfds_t n = 0;
    if (outOpen) polls[n++] = {out.read, POLLIN, 0};
    if (errOpen) polls[n++] = {err.read, POLLIN, 0};
    // Waits with no timeout. An interrupted wait is simply retried.
    if (::poll(polls, n, -1) < 0) {
      if (errno == EINTR) continue;
      failure = std::strerror(errno);
      break;
    }
    for (nfds_t k = 0; k < n && failure.empty(); ++k) {
      // POLLHUP and POLLERR are included, so the read that returns 0 or an error at the end of a
      // stream still happens.
      if (!(polls[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = ::read(polls[k].fd, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      const bool ended = got <= 0;
      if (polls[k].fd == err.read) {
        if (ended) {
          errOpen = false;
        } else if (errors.size() < (1u << 20)) {
          errors.append(chunk, static_cast<std::size_t>(got));
        }
        continue;
      }
      if (ended) {
        if (got < 0) failure = std::strerror(errno);
        outOpen = false;
        // Output that ends without a final line feed still counts as a line.
        if (!pending.empty() && failure.empty()) {  // a last line without its line feed
          if (!validUtf8(pending)) {
            failure = "stream did not contain valid UTF-8";
          } else if (!onLine(std::move(pending))) {
            failure = "the interface no longer receives the export";
          }
          pending.clear();
        }
        continue;
      }
      // The search starts at the old end of pending, because earlier bytes are known to hold no
      // line feed. Example: pending "ab" plus chunk "c\nd" gives "abc\nd" with from = 2. The
      // search finds the line feed at 3 and emits "abc", and the erase below leaves "d".
      std::size_t from = pending.size();
      pending.append(chunk, static_cast<std::size_t>(got));
      std::size_t start = 0;
      for (std::size_t nl; (nl = pending.find('\n', from)) != std::string::npos; from = nl + 1) {
        std::string line = pending.substr(start, nl - start);
        start = nl + 1;
        // A line ending in CRLF loses its carriage return as well.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!validUtf8(line)) {
          failure = "stream did not contain valid UTF-8";
          break;
        }
        if (!onLine(std::move(line))) {
          failure = "the interface no longer receives the export";
          break;
        }
      }
      pending.erase(0, start);
    }
  }
  // On failure the runner is told to stop, so the waitpid below does not wait out a full export
  // that nobody reads.
  if (!failure.empty()) ::kill(pid, SIGTERM);
  int status = 0;
  // The child is always reaped, and the wait is retried when a signal interrupts it.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!failure.empty()) return Status::failure(failure);
  // A nonzero exit or a death by signal is reported with the runner's error text, made valid UTF-8
  // and trimmed.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string text = trimmed(lossyUtf8(errors));
    if (text.empty()) text = "the script runner failed";
    return Status::failure(text);
  }
  return Status();
}

Result<std::string> AppleNotesExports::file(std::string_view path) {
  std::lock_guard lock(mutex_);
  if (!dir_) return Error{"no import running"};
  std::error_code ec;
  // Canonicalising fails for a missing file and resolves symbolic links and "..". A link pointing
  // out of the export directory therefore lands outside root and is refused.
  const fs::path wanted = fs::canonical(fs::path(std::string(path)), ec);
  if (ec) return Error{ec.message()};
  const fs::path root = fs::canonical(*dir_, ec);
  if (ec) return Error{ec.message()};
  if (!inside(wanted, root)) return Error{"not part of this import"};
  // The read happens with the lock still held, so finish cannot remove the file partway through.
  std::ifstream in(wanted, std::ios::binary);
  if (!in) return Error{std::strerror(errno)};
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return Error{std::strerror(errno)};
  return bytes.str();
}

}  // namespace qm::host
