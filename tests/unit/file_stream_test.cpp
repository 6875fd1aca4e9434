// The file streams over the run-time library's descriptors, on the simulated machine.
#include <gtest/gtest.h>

#include "platform/sim/machine.h"
#include "setup/file_stream.h"

namespace zp {
namespace {

class FileStream : public ::testing::Test {
 protected:
  void SetUp() override { machine.Install(); }
  sim::Machine machine;
};

// Read returns true only when the whole requested count arrives; a short read still copies what
// the file holds and reports that count in done, so callers must check done as well as the result.
TEST_F(FileStream, ReadsWhatIsThereAndFailsAShortRead) {
  machine.AddFile(u"C:\\data\\six.bin", "abcdef");
  CUFile file;
  ASSERT_TRUE(file.OpenRead(u"C:\\data\\six.bin"));
  EXPECT_EQ(file.GetSize(), 6);
  EXPECT_EQ(file.position, 0);

  char head[2] = {};
  // done starts at 99 so the check below proves Read writes the count itself rather than leaving
  // it untouched.
  DWORD done = 99;
  ASSERT_TRUE(file.Read(head, 2, &done));
  EXPECT_EQ(done, 2u);
  EXPECT_EQ(std::string(head, 2), "ab");
  EXPECT_EQ(file.position, 2);

  // Seek returns the new position; origin 0 counts from the start, so Seek(0, 0) rewinds to byte
  // 0.
  ASSERT_EQ(file.Seek(0, 0), 0);
  char buffer[10] = {};
  // 10 bytes asked, 6 present: Read fails, yet done is 6 and the buffer holds all six bytes.
  EXPECT_FALSE(file.Read(buffer, 10, &done));
  EXPECT_EQ(done, 6u);
  EXPECT_EQ(std::string(buffer, 6), "abcdef");

  // A read-only stream refuses writes with the run-time library's EBADF.
  EXPECT_FALSE(file.Write("x", 1, &done));
  // A refused write resets done to 0, and the file on the machine is left unchanged.
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(file.lastError, 6u);
  EXPECT_EQ(machine.FileContent(u"C:\\data\\six.bin"), "abcdef");
}

// ReadNew(5) on a 3-byte file still returns a 5-byte buffer, the 2 bytes the file lacks set to
// zero, instead of failing.
TEST_F(FileStream, ReadNewZeroFillsWhatTheFileLacks) {
  machine.AddFile(u"C:\\data\\three.bin", "xyz");
  CUFile file;
  ASSERT_TRUE(file.OpenRead(u"C:\\data\\three.bin"));
  BYTE* buffer = file.ReadNew(5);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), std::string("xyz\0\0", 5));
  file.FreeBuffer(buffer);
  // FreeBuffer is expected to accept nullptr without effect.
  file.FreeBuffer(nullptr);
}

// Opening read-write a path that does not exist creates it empty and sets commitOnClose; Close
// then clears isOpen and commitOnClose and resets fd to -1.
TEST_F(FileStream, ReadWriteOpenCreatesAMissingFile) {
  CUFile file;
  ASSERT_TRUE(file.OpenReadWrite(u"C:\\new.log"));
  EXPECT_TRUE(machine.Exists(u"C:\\new.log"));
  EXPECT_TRUE(file.commitOnClose);
  EXPECT_EQ(file.GetSize(), 0);
  // Origin 2 counts from the end, which on an empty file is position 0.
  EXPECT_EQ(file.Seek(0, 2), 0);
  file.Close();
  EXPECT_FALSE(file.isOpen);
  EXPECT_FALSE(file.commitOnClose);
  EXPECT_EQ(file.fd.get(), -1);
  EXPECT_EQ(machine.FileContent(u"C:\\new.log"), "");
}

// size is a cached value: a write past the end sets sizeStale and moves position to 14, while size
// stays 10 until GetSize measures again, and that measuring moves no position.
TEST_F(FileStream, SizeAfterAWriteAtTheEnd) {
  machine.AddFile(u"C:\\ten.bin", "0123456789");
  CUFile file;
  ASSERT_TRUE(file.OpenReadWrite(u"C:\\ten.bin"));
  EXPECT_EQ(file.size, 10);
  ASSERT_EQ(file.Seek(0, 2), 10);
  DWORD done = 0;
  ASSERT_TRUE(file.Write("abcd", 4, &done));
  EXPECT_EQ(done, 4u);
  EXPECT_TRUE(file.sizeStale);
  EXPECT_EQ(file.position, 14);
  EXPECT_EQ(file.size, 10) << "measured again only when asked";
  EXPECT_EQ(file.GetSize(), 14);
  EXPECT_EQ(file.position, 14);
  EXPECT_EQ(file.Seek(0, 1), 14) << "measuring the size leaves the position";

  // A write in the middle overwrites; the size stays.
  ASSERT_EQ(file.Seek(-6, 1), 8);
  ASSERT_TRUE(file.Write("XY", 2, nullptr));
  EXPECT_EQ(file.GetSize(), 14);
  EXPECT_EQ(file.position, 10);
  file.Close();
  EXPECT_EQ(machine.FileContent(u"C:\\ten.bin"), "01234567XYabcd");
}

// Create empties an existing file. While one file is open, every open method refuses another path
// with lastError 6 and leaves the open file and the other path untouched.
TEST_F(FileStream, CreateTruncatesAndASecondOpenIsRefused) {
  machine.AddFile(u"C:\\a.txt", "old content");
  machine.AddFile(u"C:\\b.txt", "b");
  CUFile file;
  ASSERT_TRUE(file.Create(u"C:\\a.txt"));
  EXPECT_EQ(file.GetSize(), 0);
  ASSERT_TRUE(file.Write("new", 3, nullptr));

  // Member-function pointers run the same checks on OpenRead, OpenReadWrite and Create in turn.
  for (auto open : {&CUFile::OpenRead, &CUFile::OpenReadWrite, &CUFile::Create}) {
    // Cleared on each pass so the 6 checked below must come from this call.
    file.lastError = 0;
    EXPECT_FALSE((file.*open)(u"C:\\b.txt"));
    EXPECT_EQ(file.lastError, 6u);
  }
  // The first file is still the open one.
  EXPECT_TRUE(file.isOpen);
  ASSERT_TRUE(file.Write("er", 2, nullptr));
  file.Close();
  EXPECT_EQ(machine.FileContent(u"C:\\a.txt"), "newer");
  EXPECT_EQ(machine.FileContent(u"C:\\b.txt"), "b");
}

// A default-constructed CUFile is closed: Read, Write and Seek each fail with lastError 6, and
// Seek also returns -1.
TEST_F(FileStream, ClosedStreamRefusesEverything) {
  CUFile file;
  char buffer[4];
  EXPECT_FALSE(file.Read(buffer, 4, nullptr));
  EXPECT_EQ(file.lastError, 6u);
  file.lastError = 0;
  EXPECT_FALSE(file.Write(buffer, 4, nullptr));
  EXPECT_EQ(file.lastError, 6u);
  file.lastError = 0;
  EXPECT_EQ(file.Seek(0, 0), -1);
  EXPECT_EQ(file.lastError, 6u);
  file.Close();  // closing a closed stream does nothing
  EXPECT_EQ(file.fd.get(), -1);
}

// With ownedPath set and deleteOnClose true, closing deletes that path, here through the
// destructor at the end of the block.
TEST_F(FileStream, DeleteOnCloseRemovesTheOwnedPath) {
  machine.AddFile(u"C:\\temp\\work.tmp", "w");
  {
    CUFile file;
    ASSERT_TRUE(file.OpenRead(u"C:\\temp\\work.tmp"));
    file.ownedPath = new std::u16string(u"C:\\temp\\work.tmp");
    file.deleteOnClose = true;
  }  // the destructor closes
  EXPECT_FALSE(machine.Exists(u"C:\\temp\\work.tmp"));

  // Without deleteOnClose the path is only released.
  machine.AddFile(u"C:\\temp\\keep.tmp", "k");
  CUFile file;
  ASSERT_TRUE(file.OpenRead(u"C:\\temp\\keep.tmp"));
  file.ownedPath = new std::u16string(u"C:\\temp\\keep.tmp");
  file.Close();
  // Close frees ownedPath and sets it to null even when it deletes nothing.
  EXPECT_EQ(file.ownedPath, nullptr);
  EXPECT_TRUE(machine.Exists(u"C:\\temp\\keep.tmp"));
}

// Open failures store the mapped error: a missing file gives 2, read-write on a read-only file
// gives 5, an injected ENOSPC gives 112; a failed open leaves fd at -1 and isOpen false.
TEST_F(FileStream, OpenFailuresCarryTheMappedError) {
  machine.AddFile(u"C:\\ro.txt", "r", FILE_ATTRIBUTE_READONLY);
  CUFile file;
  EXPECT_FALSE(file.OpenRead(u"C:\\missing.txt"));
  EXPECT_EQ(file.lastError, 2u);
  EXPECT_EQ(file.fd.get(), -1);
  EXPECT_FALSE(file.OpenReadWrite(u"C:\\ro.txt"));
  EXPECT_EQ(file.lastError, 5u);
  EXPECT_FALSE(file.isOpen);
  // FailCall makes the next _wopen for the "full.log" path fail once with the given run-time
  // error.
  machine.FailCall("_wopen", CRT_ENOSPC, u"full.log");
  EXPECT_FALSE(file.Create(u"C:\\full.log"));
  EXPECT_EQ(file.lastError, 112u);
  EXPECT_FALSE(machine.Exists(u"C:\\full.log"));
  // The failure was used up: the next open succeeds.
  EXPECT_TRUE(file.Create(u"C:\\full.log"));
}

// An injected _write failure makes Write return false, reset done from its preset 7 to 0 and set
// lastError to 112.
TEST_F(FileStream, FailedWriteCarriesTheMappedError) {
  CUFile file;
  ASSERT_TRUE(file.Create(u"C:\\w.bin"));
  machine.FailCall("_write", CRT_ENOSPC);
  DWORD done = 7;
  EXPECT_FALSE(file.Write("data", 4, &done));
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(file.lastError, 112u);
}

// Each row pairs a run-time error number with the value Win32ErrorFromErrno must return; numbers
// not in the table, zero and negatives included, give 120.
TEST(Win32ErrorFromErrno, MapsTheRunTimeLibraryNumbers) {
  struct Case {
    int error;
    DWORD win32;
  };
  const Case cases[] = {
      {2, 2},     {7, 10},  {8, 11},   {9, 6},    {10, 128}, {11, 89},
      {12, 8},    {13, 5},  {17, 183}, {18, 17},  {19, 15},  {20, 3},
      {22, 87},   {24, 4},  {28, 112}, {32, 109}, {41, 145},
      // Anything else, including the host's ENOTEMPTY (39), is "not implemented".
      {0, 120},   {1, 120}, {39, 120}, {-1, 120}, {1000, 120},
  };
  // Streaming c.error names the failing row in the test output.
  for (const Case& c : cases) EXPECT_EQ(Win32ErrorFromErrno(c.error), c.win32) << c.error;
}

}  // namespace
}  // namespace zp
