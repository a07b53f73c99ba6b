// Reading a pack's archive and hashing its members.
#include <zip.h>

#include <memory>

#include "pack/pack.h"

namespace qv::pack {

namespace {

// The entry's bytes, or the text of why they cannot be had.
std::string inflate(zip_t* z, zip_uint64_t i, std::string& error) {
  zip_file_t* f = zip_fopen_index(z, i, 0);
  if (!f) {
    error = zip_strerror(z);
    return {};
  }
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(f, zip_fclose);
  std::string data;
  char buf[1 << 16];
  // Counted while inflating: a header may understate what its entry holds.
  for (;;) {
    const zip_int64_t got = zip_fread(f, buf, sizeof buf);
    if (got < 0) {
      error = zip_file_strerror(f);
      return {};
    }
    if (got == 0) return data;
    if (data.size() + uint64_t(got) > kMaxMember) {
      error = "larger than " + std::to_string(kMaxMember) + " bytes";
      return {};
    }
    data.append(buf, size_t(got));
  }
}

}  // namespace

std::vector<Entry> Unzip(const std::string& zipBytes) {
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* src = zip_source_buffer_create(zipBytes.data(), zipBytes.size(), 0, &ze);
  zip_t* z = src ? zip_open_from_source(src, ZIP_RDONLY, &ze) : nullptr;
  if (!z) {
    const std::string msg = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    if (src) zip_source_free(src);
    throw util::Error("not a pack: " + msg);
  }
  zip_error_fini(&ze);
  std::unique_ptr<zip_t, decltype(&zip_discard)> hold(z, zip_discard);

  std::vector<Entry> out;
  const zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(z, zip_uint64_t(i), ZIP_FL_ENC_RAW);
    if (!name) throw util::Error("not a pack: " + std::string(zip_strerror(z)));
    Entry e;
    e.Name = name;
    e.Data = inflate(z, zip_uint64_t(i), e.Error);
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace qv::pack
