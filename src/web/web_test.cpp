// Pure pieces of the web package: money texts, download names, upload tokens.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "db/db.h"
#include "util/scratch_test.h"
#include "web/internal.h"
#include "web/web.h"

namespace qv::web {
namespace {

namespace fs = std::filesystem;

// Amounts are in cents, and a minus sign goes between the dollar sign and the digits. INT64_MIN is
// the hard case, as its positive counterpart does not fit in int64_t.
TEST(Money, Texts) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "$0.00"},
      {5, "$0.05"},
      {100, "$1.00"},
      {100000, "$1,000.00"},
      {123456, "$1,234.56"},
      {-123456, "$-1,234.56"},
      {-50, "$-0.50"},
      {-1, "$-0.01"},
      {99999999, "$999,999.99"},
      {INT64_MIN, "$-92,233,720,368,547,758.08"},
  };
  for (const auto& [cents, text] : cases) EXPECT_EQ(money(cents), text) << cents;
}

// Slash, quote, backslash, blank, tab, CR and LF each become one hyphen, so CR LF gives two.
// Colon, equals sign and accented letters stay as they are.
TEST(Attachment, NamesCannotBreakTheHeader) {
  const std::pair<const char*, const char*> cases[] = {
      {"Acme Ltd/East", "quarvel-recon-Acme-Ltd-East.pdf"},
      {"a\"b\\c", "quarvel-recon-a-b-c.pdf"},
      {"x\r\nSet-Cookie: y=1", "quarvel-recon-x--Set-Cookie:-y=1.pdf"},
      {"Société\tGénérale", "quarvel-recon-Société-Générale.pdf"},
  };
  for (const auto& [company, name] : cases)
    EXPECT_EQ(attachmentName("recon", company, "pdf"), name);
}

// An ASCII name goes out as filename alone. Otherwise each character outside ASCII turns into one
// underscore there, and filename* carries the percent-encoded UTF-8; the stray byte 0xFF is sent
// as U+FFFD, %EF%BF%BD.
TEST(Attachment, NonAsciiNamesGoOutEncoded) {
  const std::pair<const char*, const char*> cases[] = {
      {"quarvel-recon-Acme.pdf", "attachment; filename=\"quarvel-recon-Acme.pdf\""},
      {"quarvel-recon-Société-Générale.pdf",
       "attachment; filename=\"quarvel-recon-Soci_t_-G_n_rale.pdf\"; "
       "filename*=UTF-8''quarvel-recon-Soci%C3%A9t%C3%A9-G%C3%A9n%C3%A9rale.pdf"},
      {"a'b%c—\xff.pdf",
       "attachment; filename=\"a'b%c__.pdf\"; filename*=UTF-8''a%27b%25c%E2%80%94%EF%BF%BD.pdf"},
  };
  for (const auto& [name, header] : cases) EXPECT_EQ(contentDisposition(name), header);
}

TEST(Upload, TokenAndExtension) {
  const std::string a = newToken(), b = newToken();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  // The last extension decides, whatever its case, and one that is not known falls back to .csv.
  EXPECT_EQ(uploadExtension("Payments.XLSX"), ".xlsx");
  EXPECT_EQ(uploadExtension("payments.txt"), ".csv");
  EXPECT_EQ(uploadExtension("book.xlsx.csv"), ".csv");
}

// The id of a process that has already ended.
pid_t endedPid() {
  // The child leaves through _exit so that it runs none of the test program's exit handlers.
  // waitpid then reaps it, because an unreaped child would still hold its process id.
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

TEST(UploadDir, SweepsOnlyFoldersOfEndedServers) {
  const fs::path root = util::testing::scratchDir("sweep");
  const auto folder = [&](pid_t pid) { return root / ("qv-uploads-" + std::to_string(pid)); };
  const auto put = [](const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
  };
  const fs::path ended = folder(endedPid());
  // A file in a subfolder as well, so the sweep has to remove the tree and not just the top level.
  put(ended / "qv-upload-1a2b.csv");
  put(ended / "deeper" / "qv-upload-3c4d.xlsx");

  // A running server's folder, other programs' files, names that only look
  // alike, and a link to a folder are not the sweep's to remove.
  const pid_t other = endedPid();
  const std::string otherText = std::to_string(other);
  // The misspelt names are built on the id of an ended process where they can be, so it is the
  // spelling that must save them: a leading zero, a trailing letter, a second hyphen, or a number
  // too big for a process id. The parent's id belongs to a process that is still running.
  const std::vector<fs::path> kept = {
      folder(getppid()) / "qv-upload-9f.csv",
      root / "qv-upload-5e.csv",
      root / "qv-uploads-0" / "f",
      root / ("qv-uploads-0" + otherText) / "f",
      root / ("qv-uploads-" + otherText + "x") / "f",
      root / ("qv-uploads--" + otherText) / "f",
      root / "qv-uploads-99999999999" / "f",
      root / "linked" / "f",
  };
  for (const auto& f : kept) put(f);
  // The link and the plain file below both carry the exact name of an ended server's folder, so
  // what they are has to protect them, not what they are called.
  fs::create_directory_symlink(root / "linked", folder(other));
  const fs::path plainFile = folder(endedPid());
  put(plainFile);
  // A folder with this process's id was left by an ended server that had the id before.
  put(folder(getpid()) / "qv-upload-old.csv");
  // Opened wide on purpose: the owner_all check below fails if the old folder is reused with its
  // permissions.
  fs::permissions(folder(getpid()), fs::perms::all);

  {
    const UploadDir uploads(root);
    EXPECT_EQ(uploads.path(), folder(getpid()));
    EXPECT_TRUE(fs::is_empty(uploads.path()));
    EXPECT_EQ(fs::symlink_status(uploads.path()).permissions(), fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(ended));
    for (const auto& f : kept) EXPECT_TRUE(fs::exists(f)) << f;
    EXPECT_TRUE(fs::is_symlink(folder(other)));
    EXPECT_TRUE(fs::is_regular_file(plainFile));
  }
  // The folder goes with the UploadDir object at the end of the block, and the neighbours must
  // survive that too.
  EXPECT_FALSE(fs::exists(folder(getpid())));
  for (const auto& f : kept) EXPECT_TRUE(fs::exists(f)) << f;
}

TEST(UploadDir, RefusesWhatItCannotOwn) {
  const fs::path root = util::testing::scratchDir("refuse");
  const std::string name = "qv-uploads-" + std::to_string(getpid());
  // A file in the folder's place (or another user's folder) is never taken over.
  std::ofstream(root / name) << "x";
  const std::pair<fs::path, std::string> cases[] = {
      {root / "missing", "no such file or directory"},
      {root, "file exists"},
  };
  // With the parent missing, mkdir reports that and does not create it; in root itself the name is
  // already taken by the file.
  for (const auto& [where, reason] : cases) {
    try {
      UploadDir uploads(where);
      ADD_FAILURE() << "made " << uploads.path();
    } catch (const util::Error& e) {
      EXPECT_EQ(e.what(), "mkdir " + (where / name).string() + ": " + reason);
    }
  }
  EXPECT_TRUE(fs::is_regular_file(root / name));
}

}  // namespace
}  // namespace qv::web
