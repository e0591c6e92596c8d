// Fuzz target: whatever file the administrator picks as a program, the NE
// icon locator and transplant and the PE icon group reader give an answer
// inside the file, never hang, and agree between file and memory; and
// whatever file stands as the stub, the PE icon group writer either leaves
// it as it was or makes a file whose group reads back as the one given.
#include <cstdint>
#include <string>
#include <vector>

#include "console/admin/executables/checksum.h"
#include "console/admin/executables/ne.h"
#include "console/admin/executables/pe.h"
#include "platform/platform.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_files.h"

using fuzzfiles::ScratchFile;
using fuzzfiles::write_input;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ScratchFile program_file("program.exe");
  static const ScratchFile stub_file("stub.exe");
  const std::string& program = program_file.path();
  const std::string& stub = stub_file.path();
  write_input(program, data, size);

  int32_t at = console::locate_icon(program);
  FUZZ_CHECK(at >= 0);  // the file exists, so never -1
  FUZZ_CHECK(at == 0 || static_cast<uint64_t>(at) < (uint64_t{1} << 31));

  // The program as its own stub copy: a transplant keeps the stub's length
  // and, when it finds nothing, every byte.
  write_input(stub, data, size);
  int t = console::transplant_icon(stub, program);
  FUZZ_CHECK(t == 0 || t == -1 || t == -2);
  plat::File f;
  FUZZ_CHECK(plat::open_file(stub, plat::OpenMode(), &f) == 0);
  FUZZ_CHECK(plat::file_length(f) == static_cast<int64_t>(size));
  plat::close_file(f);

  console::IconGroup from_file, from_memory;
  bool a = console::read_pe_icon_group(program, &from_file);
  bool b = console::read_pe_icon_group(data, size, &from_memory);
  FUZZ_CHECK(a == b);
  FUZZ_CHECK(from_file.directory == from_memory.directory);
  FUZZ_CHECK(from_file.images.size() == from_memory.images.size());
  if (a) {
    FUZZ_CHECK(from_file.directory.size() ==
               console::kGroupIconHeaderSize +
                   from_file.images.size() * console::kGroupIconEntrySize);
    size_t total = 0;
    for (size_t i = 0; i < from_file.images.size(); ++i) {
      const console::IconImage& img = from_file.images[i];
      FUZZ_CHECK(img.data == from_memory.images[i].data);
      FUZZ_CHECK(!img.data.empty() && img.data.size() <= console::kMaxIconImageSize);
      total += img.data.size();
    }
    FUZZ_CHECK(total <= size);
    console::renumber_icon_group(&from_file, 1);
  }
  // The input as a stub copy given a fixed group of two images.
  console::IconGroup given;
  given.directory.assign(console::kGroupIconHeaderSize + 2 * console::kGroupIconEntrySize, 0);
  given.directory[2] = 1;  // an icon group
  given.directory[4] = 2;  // of two images
  given.images = {{5, std::vector<uint8_t>(40, 0x11)}, {9, std::vector<uint8_t>(7, 0x22)}};
  std::vector<uint8_t> image(data, data + size);
  if (console::set_pe_icon_group(&image, given)) {
    console::IconGroup back, want = given;
    console::renumber_icon_group(&want, 1);
    FUZZ_CHECK(console::read_pe_icon_group(image.data(), image.size(), &back));
    FUZZ_CHECK(back.directory == want.directory);
    FUZZ_CHECK(back.images.size() == 2 && back.images[0].data == want.images[0].data &&
               back.images[1].data == want.images[1].data);
  } else {
    FUZZ_CHECK(image == std::vector<uint8_t>(data, data + size));
  }

  console::StubChecksum sum = console::stub_checksum(program);
  (void)sum;
  return 0;
}
