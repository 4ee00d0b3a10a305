// An Evernote export of 10,000 notes (about 2 KB of ENML each, 300 pictures) imported end to
// end into an empty Repository on a real local database: read and planned on a worker thread,
// written in batched slices, every write on disk at the end.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include "core/repository.h"
#include "interchange/import_prepare.h"
#include "library_generator.h"
#include "web/heap_tuning.h"

namespace qm::bench {
namespace {

// Matches the count in the file's header; BM_EnexImport reports how many of these notes are
// missing after the import.
constexpr int kNotes = 10'000;
// Integer division gives 33, so notes 0, 33, 66 and so on qualify: 304 indices below 10,000, of
// which the pictures < 300 check keeps the first 300.
constexpr int kPictureEvery = kNotes / 300;

// Encodes Base64 by hand: each full group of three bytes becomes four characters from kAlphabet,
// and a trailing one or two bytes are padded with '='.
std::string base64(std::string_view bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // The condition i + 2 < size stops before a partial group, leaving i at the first of the 0, 1 or
  // 2 remaining bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // Packs three bytes big-endian into 24 bits; the inner loop takes 6 bits at a time at shifts
    // 18, 12, 6 and 0.
    const std::uint32_t v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) |
                            std::uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
    // A newline follows every 19th group, that is every 76 characters; the padded tail is never
    // followed by one.
    if ((i / 3) % 19 == 18) out += '\n';  // exports wrap their Base64
  }
  // With one byte left the output ends in two characters and '=='; with two bytes left it ends in
  // three characters and '='.
  if (i < bytes.size()) {
    std::uint32_t v = std::uint8_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= std::uint8_t(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Lowercase hex of the MD5 digest, two characters per byte, high nibble first: 16 bytes give 32
// characters, the form the en-media hash attributes use.
std::string md5Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_md5(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    static const char* hex = "0123456789abcdef";
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// The export file, written once per process.
struct ExportFile {
  // The directory name includes the process id, so concurrent runs on one machine write separate
  // files; bytes and pictures are filled by the constructor for the counters.
  std::filesystem::path dir, path;
  std::size_t bytes = 0;
  int pictures = 0;

  // Writes the whole export synchronously; as a function-local static in BM_EnexImport, it is
  // built on the first call, before the timed loop.
  ExportFile() {
    dir = std::filesystem::temp_directory_path() / ("qm-bench-enex-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    path = dir / "Evernote.enex";
    std::ofstream out(path, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE en-export SYSTEM "
           "\"http://xml.evernote.com/pub/evernote-export4.dtd\">\n<en-export "
           "export-date=\"20241216T120000Z\" application=\"Evernote\" version=\"10.73\">\n";
    // A fixed seed makes every run write the same words, numbers and picture bytes, so results
    // compare across runs.
    std::mt19937_64 rng(20241216);
    static const char* kWords[] = {"piezīme",  "darbs",   "sapulce", "projekts", "plāns",
                                   "ātri",     "mājas",   "iepirkt", "zvanīt",   "rēķins",
                                   "ceļojums", "grāmata", "idejas",  "nedēļa",   "mērķis",
                                   "uzdevums", "budžets", "klients"};
    // Joins n words from kWords with single spaces; roughly one word in seven gets a number below
    // 1000 appended.
    auto words = [&](int n) {
      std::string s;
      for (int i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += kWords[rng() % std::size(kWords)];
        if (rng() % 7 == 0) s += std::to_string(rng() % 1000);
      }
      return s;
    };
    // Each note holds a bold heading, five 28-word paragraphs separated by empty lines, one
    // checked and one unchecked to-do, and a link unique to the note.
    for (int i = 0; i < kNotes; ++i) {
      std::string enml = "<div><b>" + words(4) + "</b></div>";
      for (int p = 0; p < 5; ++p) enml += "<div>" + words(28) + "</div><div><br/></div>";
      enml +=
          "<div><en-todo checked=\"true\"/>" + words(5) + "<br/><en-todo/>" + words(6) + "</div>";
      enml += "<div><a href=\"https://example.com/" + std::to_string(i) + "\">" + words(2) +
              "</a></div>";
      std::string resource;
      if (i % kPictureEvery == 0 && pictures < 300) {
        // The size is 20 KiB plus up to 4,095 random bytes, so sizes and hashes differ between
        // pictures.
        std::string picture(20 * 1024 + rng() % 4096, '\0');
        for (char& c : picture) c = static_cast<char>(rng());
        picture[0] = '\xFF', picture[1] = '\xD8', picture[2] = '\xFF';
        // The hash is taken over the same bytes that are encoded into the resource below, which
        // ties the media tag to its resource.
        enml += "<div><en-media hash=\"" + md5Hex(picture) + "\" type=\"image/jpeg\"/></div>";
        resource = "<resource><data encoding=\"base64\">\n" + base64(picture) +
                   "\n</data><mime>image/jpeg</mime><resource-attributes><file-name>foto" +
                   std::to_string(pictures) + ".jpg</file-name></resource-attributes></resource>";
        ++pictures;
      }
      // A month digit of 1 + i % 9 and a day of 1 followed by i % 10 keep every timestamp well
      // formed; the first tag cycles through seven words, the second through 40 numbered values.
      out << "<note><title>" << words(3) << " " << i
          << "</title><content><![CDATA[<?xml version=\"1.0\" "
          << "encoding=\"UTF-8\" standalone=\"no\"?><!DOCTYPE en-note SYSTEM "
          << "\"http://xml.evernote.com/pub/enml2.dtd\"><en-note>" << enml
          << "</en-note>]]></content><created>20230" << (1 + i % 9) << "1" << (i % 10)
          << "T101010Z</created><updated>20240" << (1 + i % 9) << "1" << (i % 10)
          << "T101010Z</updated><tag>" << kWords[i % 7] << "</tag><tag>birka " << (i % 40)
          << "</tag><note-attributes><source-url>https://example.com/n/" << i
          << "</source-url></note-attributes>" << resource << "</note>\n";
    }
    out << "</en-export>\n";
    out.close();
    // The size is read after close, so all buffered output is counted in file_MB.
    bytes = std::filesystem::file_size(path);
  }
  // Removes the whole directory, including the database BM_EnexImport creates under it.
  ~ExportFile() { std::filesystem::remove_all(dir); }
};

// CPU time of every thread of the process: on a shared machine wall time also counts waiting.
double cpuMs() {
  // RUSAGE_SELF covers all threads, including the worker pool; seconds are scaled to milliseconds
  // and microseconds divided by 1000.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double peakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss is a high-water mark, so the difference of two readings shows only growth beyond the
  // earlier peak.
  return double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// Reading only, of an export that is mostly resources (20 files of 8 MB): memory must stay near
// one resource, not the file. Runs first, since peak memory only ever grows.
void BM_EnexReadLargeResources(benchmark::State& state) {
  // Each of the 20 notes carries 8 MiB of fresh random bytes; Base64 with line breaks makes each
  // about 11.3 MB, some 227 MB in all.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qm-bench-enex-large-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path path = dir / "Lieli.enex";
  {
    std::ofstream out(path, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<en-export>\n";
    std::mt19937_64 rng(7);
    // One buffer is refilled for every note, so the writer holds only it and one encoded string at
    // a time.
    std::string bytes(8 << 20, '\0');
    for (int i = 0; i < 20; ++i) {
      for (char& c : bytes) c = static_cast<char>(rng());
      out << "<note><title>Fails " << i << "</title><content><![CDATA[<en-note><en-media hash=\""
          << md5Hex(bytes) << "\" type=\"application/zip\"/></en-note>]]></content>"
          << "<resource><data encoding=\"base64\">" << base64(bytes)
          << "</data><mime>application/zip</mime></resource></note>\n";
    }
    out << "</en-export>\n";
  }
  const double fileMb = double(std::filesystem::file_size(path)) / 1e6;
  // Taken after writing, so the peak already includes the writer's buffer and one encoded
  // resource; growth counts only what reading needs beyond that.
  const double rssBefore = peakRssMb();
  std::size_t attachments = 0;
  for (auto _ : state) {
    EnexReadOptions read;
    // A fixed time keeps the read independent of the clock.
    read.now = "2024-01-01T00:00:00.000Z";
    auto run = importEnexFiles({EnexFile{"Lieli.enex", path, {}}}, read);
    if (!run) return state.SkipWithError(run.message().c_str());
    attachments = 0;
    // Recounted on each iteration, so the counter reflects the last run only.
    for (const auto& n : run->notes) attachments += n.attachments.size();
  }
  std::filesystem::remove_all(dir);
  state.counters["file_MB"] = fileMb;
  state.counters["attachments"] = double(attachments);
  state.counters["peak_rss_growth_MB"] = peakRssMb() - rssBefore;
  state.counters["peak_rss_MB"] = peakRssMb();
}
// One iteration only: peak memory cannot be reset between runs.
BENCHMARK(BM_EnexReadLargeResources)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_EnexImport(benchmark::State& state) {
  // Written on the first call and kept until exit.
  static ExportFile file;
  const double rssBefore = peakRssMb();
  double readMs = 0, writeMs = 0, cpu = 0;
  std::size_t notes = 0, attachments = 0, withText = 0;
  for (auto _ : state) {
    // Each iteration gets a fresh event loop, a one-thread worker pool and a new repository; the
    // database directory is deleted first, so the import always lands in an empty store.
    asio::io_context io;
    asio::thread_pool worker(1);
    VirtualScheduler scheduler(io);
    const std::filesystem::path data = file.dir / "db";
    std::filesystem::remove_all(data);
    auto store = LocalStore::open(io.get_executor(), data, "bench");
    if (!store) return state.SkipWithError(store.message().c_str());
    auto repo = Repository::create(*store, scheduler);
    if (Status s = await(io, repo->load()); !s) return state.SkipWithError(s.message().c_str());

    // Read-and-plan time runs from here to t1: the export is parsed and planned on the worker
    // against the repository's current snapshot.
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = cpuMs();
    EnexReadOptions read;
    read.now = repo->now();
    auto plan = await(io, prepareEnexImport(worker.get_executor(), repo->getSnapshot(),
                                            {EnexFile{"Evernote.enex", file.path, {}}}, read));
    if (!plan) return state.SkipWithError(plan.message().c_str());
    const auto t1 = std::chrono::steady_clock::now();
    ApplyOptions apply;
    apply.worker = worker.get_executor();
    // Applying uses the same worker; flushWrites then waits for the outstanding writes, so
    // write_ms covers writing to disk too.
    auto outcome = await(io, applyImport(repo, std::move(*plan), std::nullopt, apply));
    if (!outcome) return state.SkipWithError(outcome.message().c_str());
    await(io, repo->flushWrites());
    const auto t2 = std::chrono::steady_clock::now();
    // CPU time spans both phases and all threads.
    cpu = cpuMs() - cpu0;
    readMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
    writeMs = std::chrono::duration<double, std::milli>(t2 - t1).count();

    // Checks and teardown stay outside the timing; counts come from the final snapshot, and any
    // unpersisted record turns the run into an error.
    state.PauseTiming();
    auto snapshot = repo->getSnapshot();
    notes = snapshot->notes.size();
    attachments = snapshot->attachments.size();
    withText = 0;
    // A note counts as searchable when its content_text field is non-empty.
    for (const auto& n : snapshot->notes) withText += !n->str(field::content_text).empty();
    if (repo->unpersistedCount() > 0) state.SkipWithError("the import was not stored");
    // The repository is released before its store is closed.
    repo.reset();
    await(io, (*store)->close());
    state.ResumeTiming();
  }
  state.counters["notes"] = double(notes);
  state.counters["lost"] = double(kNotes - int(notes));
  state.counters["searchable"] = double(withText);
  state.counters["pictures"] = double(attachments);
  state.counters["file_MB"] = double(file.bytes) / 1e6;
  state.counters["read_plan_ms"] = readMs;
  state.counters["write_ms"] = writeMs;
  state.counters["cpu_all_threads_ms"] = cpu;
  state.counters["peak_rss_MB"] = peakRssMb();
  state.counters["rss_before_MB"] = rssBefore;
}
BENCHMARK(BM_EnexImport)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace qm::bench

// Measured with the heap set up the way the programs run (huge-page malloc tunables).
int main(int argc, char** argv) {
  // Called before the benchmark library sees the arguments, so every benchmark runs with this heap
  // setup.
  qm::preferHugePageHeap(argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
