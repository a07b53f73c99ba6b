// Reading a pack's archive within bounds and hashing its members as they inflate.
#include <openssl/evp.h>
#include <zip.h>

#include <algorithm>
#include <memory>

#include "pack/internal.h"
#include "pack/pack.h"

namespace qv::pack {

namespace {

// Why the archive cannot be opened, in this program's words (libzip's own
// texts name no file and can mislead, e.g. "No such file").
std::string archiveFault(int code) {
  switch (code) {
    case ZIP_ER_NOZIP: return "the file is no ZIP archive";
    case ZIP_ER_INCONS: return "the ZIP archive's directory does not match its entries";
    case ZIP_ER_MEMORY: return "not enough memory to read the ZIP archive";
    case ZIP_ER_MULTIDISK: return "the ZIP archive spans several disks";
    default: return "the ZIP archive cannot be read";
  }
}

// Why a member cannot be inflated.
std::string memberFault(int code) {
  switch (code) {
    case ZIP_ER_CRC: return "fails its checksum";
    case ZIP_ER_COMPNOTSUPP: return "is compressed by a method this program does not read";
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD: return "is encrypted";
    case ZIP_ER_ZLIB: return "holds damaged compressed data";
    case ZIP_ER_INCONS: return "does not match the archive's directory";
    default: return "cannot be inflated";
  }
}

std::string tooLarge(uint64_t bound) {
  return "inflates to more than " + std::to_string(bound) + " bytes";
}

struct Sha256 {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  Sha256() {
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
      throw util::Error("sha256: digest failed");
  }
  void add(const char* p, size_t n) {
    if (EVP_DigestUpdate(ctx.get(), p, n) != 1) throw util::Error("sha256: digest failed");
  }
  std::string hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(ctx.get(), md, &n) != 1) throw util::Error("sha256: digest failed");
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (unsigned int i = 0; i < n; ++i) {
      out += digits[md[i] >> 4];
      out += digits[md[i] & 0xF];
    }
    return out;
  }
};

// Inflates entry i into e (its bytes only when keep), using at most room of
// the bytes all members may still inflate to; returns the bytes it took.
uint64_t inflate(zip_t* z, zip_uint64_t i, bool keep, uint64_t room, Inflated& e) {
  zip_stat_t st;
  zip_stat_init(&st);
  const bool declared = zip_stat_index(z, i, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE);
  // A header may understate what its entry holds: the bounds are counted
  // while inflating; one that declares too much is not inflated at all.
  uint64_t bound = std::min(kMaxMemberBytes, room);
  const auto past = [&]() {
    return bound == room && room < kMaxMemberBytes
               ? "takes all members together past " + std::to_string(kMaxPackBytes) + " bytes"
               : tooLarge(kMaxMemberBytes);
  };
  if (declared && st.size > bound) {
    e.Error = past();
    return 0;
  }
  zip_file_t* f = zip_fopen_index(z, i, 0);
  if (!f) {
    e.Error = memberFault(zip_error_code_zip(zip_get_error(z)));
    return 0;
  }
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(f, zip_fclose);
  // Room for what the header declares, so the bytes are never copied to grow.
  if (keep && declared) e.Data.reserve(size_t(st.size));
  Sha256 sha;
  uint64_t got = 0;
  static thread_local char buf[1 << 16];
  for (;;) {
    const zip_int64_t n = zip_fread(f, buf, sizeof buf);
    if (n < 0) {
      e.Error = memberFault(zip_error_code_zip(zip_file_get_error(f)));
      break;
    }
    if (n == 0) break;
    got += uint64_t(n);
    if (declared && got > st.size) {
      e.Error = "inflates to more than its header declares";
      break;
    }
    if (got > bound) {
      e.Error = past();
      break;
    }
    sha.add(buf, size_t(n));
    if (keep) e.Data.append(buf, size_t(n));
  }
  if (!e.Error.empty()) {
    std::string().swap(e.Data);
    return 0;
  }
  e.Sha256 = sha.hex();
  return got;
}

}  // namespace

void readArchive(const std::string& zipBytes, const std::function<Want(const std::string&)>& want,
                 const std::function<void(Inflated&)>& visit) {
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* src = zip_source_buffer_create(zipBytes.data(), zipBytes.size(), 0, &ze);
  zip_t* z = src ? zip_open_from_source(src, ZIP_RDONLY, &ze) : nullptr;
  if (!z) {
    const int code = zip_error_code_zip(&ze);
    zip_error_fini(&ze);
    if (src) zip_source_free(src);
    throw util::Error("not a pack: " + archiveFault(code));
  }
  zip_error_fini(&ze);
  std::unique_ptr<zip_t, decltype(&zip_discard)> hold(z, zip_discard);

  uint64_t total = 0;
  const zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(z, zip_uint64_t(i), ZIP_FL_ENC_RAW);
    if (!name)
      throw util::Error("not a pack: entry " + std::to_string(i + 1) +
                        " of the ZIP archive has no readable name");
    Inflated e;
    e.Name = name;
    const Want w = want(e.Name);
    if (w == Want::Skip) continue;
    total += inflate(z, zip_uint64_t(i), w == Want::Bytes, kMaxPackBytes - total, e);
    visit(e);
  }
}

std::vector<Entry> Unzip(const std::string& zipBytes) {
  std::vector<Entry> out;
  readArchive(
      zipBytes, [](const std::string&) { return Want::Bytes; },
      [&](Inflated& e) {
        out.push_back({std::move(e.Name), std::move(e.Data), std::move(e.Error)});
      });
  return out;
}

}  // namespace qv::pack
