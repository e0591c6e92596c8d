// fuzz_driver.cc: a seeded, deterministic mutation loop around a libFuzzer
// style target, for bounded runs under g++'s sanitizers within the tests.
//
//   fuzz_NAME [--seconds S] [--runs N] [--seed K] [--max-len B]
//             [--dict FILE] [--crash FILE] CORPUS_DIR_OR_FILE...
//
// Every corpus file is run once, then mutations of the pool (the seeds and
// some of the inputs made from them) until S seconds or N runs have passed.
// No coverage guides it: it relies on a good corpus and dictionary, and on
// mutations aimed at text formats (line ends, commas, NULs, long runs).
// Given only files and no --seconds or --runs, it replays them and stops.
// The input of a run that dies (sanitizer report, abort, failed
// FUZZ_CHECK) is written to the --crash file first.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Present when a sanitizer runtime is linked in.
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(
    void (*callback)(void));

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes* g_current = nullptr;
const char* g_crash_path = nullptr;

void save_current_input() {
  if (g_current == nullptr || g_crash_path == nullptr) return;
  int fd = ::open(g_crash_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  size_t done = 0;
  while (done < g_current->size()) {
    ssize_t n = ::write(fd, g_current->data() + done, g_current->size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  static const char kNote[] = "fuzz: failing input saved to ";
  (void)!::write(2, kNote, sizeof kNote - 1);
  (void)!::write(2, g_crash_path, std::strlen(g_crash_path));
  (void)!::write(2, "\n", 1);
}

void on_abort(int sig) {
  save_current_input();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

bool read_file(const std::string& path, Bytes* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  out->clear();
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    out->insert(out->end(), buf, buf + n);
  }
  std::fclose(f);
  return true;
}

// Every regular file of a folder (in name order, so runs repeat), or the
// file itself.
void add_inputs(const std::string& path, std::vector<Bytes>* pool) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "fuzz: cannot read %s\n", path.c_str());
    std::exit(2);
  }
  std::vector<std::string> files;
  if (S_ISDIR(st.st_mode)) {
    DIR* d = ::opendir(path.c_str());
    while (d != nullptr) {
      dirent* e = ::readdir(d);
      if (e == nullptr) break;
      std::string file = path + "/" + e->d_name;
      struct stat fs;
      if (::stat(file.c_str(), &fs) == 0 && S_ISREG(fs.st_mode)) {
        files.push_back(file);
      }
    }
    if (d != nullptr) ::closedir(d);
    std::sort(files.begin(), files.end());
  } else {
    files.push_back(path);
  }
  for (const std::string& file : files) {
    Bytes b;
    if (read_file(file, &b)) pool->push_back(std::move(b));
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// libFuzzer's dictionary format: one "token" a line (an optional name= in
// front), with \\, \" and \xNN escapes; '#' starts a comment line.
std::vector<Bytes> read_dictionary(const std::string& path) {
  std::vector<Bytes> tokens;
  Bytes text;
  if (!read_file(path, &text)) {
    std::fprintf(stderr, "fuzz: cannot read dictionary %s\n", path.c_str());
    std::exit(2);
  }
  std::string all(text.begin(), text.end());
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find('\n', pos);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(pos, end - pos);
    pos = end + 1;
    size_t open = line.find('"');
    size_t close = line.rfind('"');
    if (line.empty() || line[0] == '#' || open == std::string::npos ||
        close <= open) {
      continue;
    }
    Bytes token;
    for (size_t i = open + 1; i < close; ++i) {
      if (line[i] == '\\' && i + 1 < close) {
        char e = line[++i];
        if (e == 'x' && i + 2 < close && hex_value(line[i + 1]) >= 0 &&
            hex_value(line[i + 2]) >= 0) {
          token.push_back(static_cast<uint8_t>(hex_value(line[i + 1]) * 16 +
                                               hex_value(line[i + 2])));
          i += 2;
        } else {
          token.push_back(static_cast<uint8_t>(e));
        }
      } else {
        token.push_back(static_cast<uint8_t>(line[i]));
      }
    }
    if (!token.empty()) tokens.push_back(token);
  }
  return tokens;
}

class Mutator {
 public:
  Mutator(uint64_t seed, size_t max_len, std::vector<Bytes> dictionary)
      : rng_(seed), max_len_(max_len), dict_(std::move(dictionary)) {}

  size_t below(size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_);
  }

  // One to four edits of `b`, some spliced from `other`.
  void mutate(Bytes* b, const Bytes& other) {
    int edits = 1 + static_cast<int>(below(4));
    for (int i = 0; i < edits; ++i) edit(b, other);
    if (b->size() > max_len_) b->resize(max_len_);
  }

 private:
  // Bytes that text formats treat specially.
  static constexpr uint8_t kSpecial[] = {
      0, '\n', '\r', ',', '/', '\\', ' ', '\t', '0', '9', '-', '+',
      '"', 0x1A, 0x7F, 0x80, 0xFF};

  uint8_t special() { return kSpecial[below(sizeof kSpecial)]; }

  void insert(Bytes* b, size_t at, const uint8_t* p, size_t n) {
    b->insert(b->begin() + static_cast<long>(at), p, p + n);
  }

  void edit(Bytes* b, const Bytes& other) {
    size_t size = b->size();
    switch (below(10)) {
      case 0:  // flip a bit
        if (size) (*b)[below(size)] ^= static_cast<uint8_t>(1u << below(8));
        break;
      case 1:  // any byte
        if (size) (*b)[below(size)] = static_cast<uint8_t>(below(256));
        break;
      case 2:  // a special byte, over or in between
        if (size && below(2)) {
          (*b)[below(size)] = special();
        } else {
          uint8_t c = special();
          insert(b, below(size + 1), &c, 1);
        }
        break;
      case 3: {  // a run of one byte: long lines, runs of commas
        Bytes run(1 + below(below(2) ? 16 : 400), special());
        if (below(3) == 0 && size) run.assign(run.size(), (*b)[below(size)]);
        insert(b, below(size + 1), run.data(), run.size());
        break;
      }
      case 4:  // cut a range out
        if (size) {
          size_t at = below(size);
          size_t n = 1 + below(std::min<size_t>(size - at, 64));
          b->erase(b->begin() + static_cast<long>(at),
                   b->begin() + static_cast<long>(at + n));
        }
        break;
      case 5:  // repeat a range elsewhere
        if (size) {
          size_t at = below(size);
          size_t n = 1 + below(std::min<size_t>(size - at, 128));
          Bytes piece(b->begin() + static_cast<long>(at),
                      b->begin() + static_cast<long>(at + n));
          insert(b, below(size + 1), piece.data(), piece.size());
        }
        break;
      case 6:  // a piece of another input
        if (!other.empty()) {
          size_t at = below(other.size());
          size_t n = 1 + below(other.size() - at);
          insert(b, below(size + 1), other.data() + at, n);
        }
        break;
      case 7:  // cut the end off
        if (size) b->resize(below(size));
        break;
      case 8:  // a dictionary token
      case 9:
        if (!dict_.empty()) {
          const Bytes& t = dict_[below(dict_.size())];
          if (below(2) && size >= t.size()) {
            std::copy(t.begin(), t.end(),
                      b->begin() + static_cast<long>(below(size - t.size() + 1)));
          } else {
            insert(b, below(size + 1), t.data(), t.size());
          }
        }
        break;
    }
  }

  std::mt19937_64 rng_;
  size_t max_len_;
  std::vector<Bytes> dict_;
};

void run_one(const Bytes& input) {
  g_current = &input;
  // An empty vector's data() may be null; the target gets a valid pointer.
  static const uint8_t kNothing = 0;
  LLVMFuzzerTestOneInput(input.empty() ? &kNothing : input.data(),
                         input.size());
  g_current = nullptr;
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: fuzz_NAME [--seconds S] [--runs N] [--seed K] "
               "[--max-len B] [--dict FILE] [--crash FILE] CORPUS...\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 0;
  uint64_t runs = 0, seed = 1;
  size_t max_len = 65536;
  std::string dict_path;
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    if (a == "--seconds") {
      seconds = std::atof(value());
    } else if (a == "--runs") {
      runs = std::strtoull(value(), nullptr, 10);
    } else if (a == "--seed") {
      seed = std::strtoull(value(), nullptr, 10);
    } else if (a == "--max-len") {
      max_len = std::strtoull(value(), nullptr, 10);
    } else if (a == "--dict") {
      dict_path = value();
    } else if (a == "--crash") {
      g_crash_path = value();
    } else if (a.rfind("--", 0) == 0) {
      usage();
    } else {
      inputs.push_back(a);
    }
  }
  if (inputs.empty()) usage();
  if (__sanitizer_set_death_callback) {
    __sanitizer_set_death_callback(save_current_input);
  }
  ::signal(SIGABRT, on_abort);

  std::vector<Bytes> pool;
  for (const std::string& in : inputs) add_inputs(in, &pool);
  for (const Bytes& b : pool) run_one(b);
  size_t seeds = pool.size();
  if (seeds == 0) pool.push_back(Bytes());
  if (seconds <= 0 && runs == 0) {
    std::printf("fuzz: replayed %zu inputs\n", seeds);
    return 0;
  }

  Mutator m(seed, max_len,
            dict_path.empty() ? std::vector<Bytes>() : read_dictionary(dict_path));
  // The pool grows with some of the mutants, so that edits pile up into
  // inputs far from the seeds; it stays small enough to pick from quickly.
  const size_t kPoolMax = 512;
  auto start = std::chrono::steady_clock::now();
  uint64_t done = 0;
  for (;; ++done) {
    if (runs != 0 && done >= runs) break;
    if (seconds > 0 && (done & 63) == 0 &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                .count() >= seconds) {
      break;
    }
    Bytes input = pool[m.below(pool.size())];
    m.mutate(&input, pool[m.below(pool.size())]);
    run_one(input);
    if (m.below(8) == 0) {
      if (pool.size() < kPoolMax) {
        pool.push_back(std::move(input));
      } else {
        size_t keep = std::min(seeds, kPoolMax - 1);  // the seeds stay
        pool[keep + m.below(pool.size() - keep)] = std::move(input);
      }
    }
  }
  double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  std::printf("fuzz: %zu seeds, %llu mutated runs in %.1f s (seed %llu)\n",
              seeds, static_cast<unsigned long long>(done), took,
              static_cast<unsigned long long>(seed));
  return 0;
}
