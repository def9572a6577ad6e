#include "response/CContentArchive.h"

#include "platform/FileView.h"
#include "platform/WinApi.h"
#include "res/resource.h"
#include "response/EntryInflater.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The executable's bytes where they cannot be mapped, read through a window
// of the file: the local headers the index checks stand in the order of the
// directory, mostly a few in each window, so that a start with many small
// entries reads the file once instead of once for each entry.
class FileBytes final : public ArchiveBytes {
 public:
  FileBytes(HANDLE file, uint64_t size) : m_file(file), m_size(size) {}

  uint64_t Size() const override { return m_size; }

  bool ReadAt(uint64_t offset, void* out, size_t count) override {
    if (offset > m_size || m_size - offset < count) return false;
    if (count > kWindow) return ReadFrom(offset, out, count);
    if (offset < m_windowAt || offset + count > m_windowAt + m_windowSize) {
      if (!m_window) m_window.reset(new BYTE[kWindow]);
      m_windowSize = static_cast<size_t>(std::min<uint64_t>(kWindow, m_size - offset));
      if (!ReadFrom(offset, m_window.get(), m_windowSize)) {
        m_windowSize = 0;
        return false;
      }
      m_windowAt = offset;
    }
    std::memcpy(out, m_window.get() + (offset - m_windowAt), count);
    return true;
  }

 private:
  static constexpr size_t kWindow = 64 * 1024;

  bool ReadFrom(uint64_t offset, void* out, size_t count) {
    if (!SetFilePointerEx(m_file, static_cast<int64_t>(offset), nullptr, FILE_BEGIN)) return false;
    auto* bytes = static_cast<BYTE*>(out);
    while (count > 0) {
      DWORD read = 0;
      const DWORD want = static_cast<DWORD>(std::min<size_t>(count, 1u << 30));
      if (!ReadFile(m_file, bytes, want, &read, nullptr) || read == 0) return false;
      bytes += read;
      count -= read;
    }
    return true;
  }

  HANDLE m_file;
  uint64_t m_size;
  std::unique_ptr<BYTE[]> m_window;
  size_t m_windowSize = 0;
  uint64_t m_windowAt = 0;
};

// The executable's bytes mapped whole: the index looks at its directory and
// local headers in place, with no copy of the directory and no window to
// fill. With 10,000 entries this took the start's page faults from 528 to
// about 425 and its time from 1.43 to about 1.33 times a folder's
// (bench/bundle.py).
class ViewBytes final : public ArchiveBytes {
 public:
  explicit ViewBytes(const CFileView& view) : m_view(view) {}

  uint64_t Size() const override { return m_view.Size(); }
  bool ReadAt(uint64_t offset, void* out, size_t count) override {
    const unsigned char* at = View(offset, count);
    if (at == nullptr) return false;
    std::memcpy(out, at, count);
    return true;
  }
  const unsigned char* View(uint64_t offset, size_t count) override {
    if (offset > m_view.Size() || m_view.Size() - offset < count) return nullptr;
    return m_view.Data() + offset;
  }

 private:
  const CFileView& m_view;
};

CString FromUtf8(const std::string& text) {
  if (text.empty()) return CString();
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return CString();
  std::vector<WCHAR> units(static_cast<size_t>(n));
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), units.data(), n);
  return CString(units.data(), n);
}

// A name as the line shows it: control characters as \xNN.
CString Shown(const std::string& name) {
  std::string shown;
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) {
      shown += "\\x";
      shown += kHex[c >> 4];
      shown += kHex[c & 0xF];
    } else {
      shown += static_cast<char>(c);
    }
  }
  return FromUtf8(shown);
}

}  // namespace

ArchiveFound CContentArchive::Open(const CString& path, ArchiveFault& fault) {
  m_path = path;
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return ArchiveFound::kNone;
  ArchiveFound found = ArchiveFound::kNone;
  if (GetFileSizeEx(file, &m_size) && GetFileTime(file, nullptr, nullptr, &m_written)) {
    const CFileView view(file, static_cast<uint64_t>(m_size));
    if (view.Data() != nullptr) {
      ViewBytes bytes(view);
      found = m_index.Read(bytes, ArchiveEnd(bytes), fault);
    } else {
      FileBytes bytes(file, static_cast<uint64_t>(m_size));
      found = m_index.Read(bytes, ArchiveEnd(bytes), fault);
    }
  }
  CloseHandle(file);
  return found;
}

BOOL CContentArchive::IsIndexedFile(HANDLE file) const {
  int64_t size = 0;
  FILETIME written = {};
  return GetFileSizeEx(file, &size) && size == m_size && GetFileTime(file, nullptr, nullptr, &written) &&
                 written.dwLowDateTime == m_written.dwLowDateTime && written.dwHighDateTime == m_written.dwHighDateTime
             ? TRUE
             : FALSE;
}

BOOL CContentArchive::ReadEntry(const ArchiveEntry& entry, std::string& bytes) const {
  HANDLE file = CreateFileW(m_path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  bool ok = IsIndexedFile(file) && SetFilePointerEx(file, static_cast<int64_t>(entry.dataOffset), nullptr, FILE_BEGIN);
  bytes.assign(static_cast<size_t>(ok ? entry.size : 0), '\0');
  if (ok && entry.method == EntryMethod::kDeflated) {
    CEntryInflater inflater(entry.storedSize, entry.size, entry.crc);
    for (size_t at = 0; ok && at < bytes.size();) {
      const int n = inflater.Fill(file, reinterpret_cast<BYTE*>(bytes.data() + at), static_cast<int>(bytes.size() - at));
      ok = n > 0;
      at += ok ? static_cast<size_t>(n) : 0;
    }
  } else if (ok) {
    FileBytes reader(file, static_cast<uint64_t>(m_size));
    ok = reader.ReadAt(entry.dataOffset, bytes.data(), bytes.size());
  }
  CloseHandle(file);
  return ok ? TRUE : FALSE;
}

CString CContentArchive::FaultText(const CString& path, const ArchiveFault& fault) {
  CString entry;
  if (fault.record != 0)
    entry.LoadString(fault.record);
  else
    entry = Shown(fault.entry);
  CString format, reason;
  format.LoadString(fault.reason);
  if (!fault.other.empty())
    reason.Format(format, static_cast<LPCWSTR>(Shown(fault.other)));
  else
    reason = format;
  CString text;
  format.LoadString(IDS_ARCHIVE_DAMAGED);
  text.Format(format, static_cast<LPCWSTR>(path), static_cast<LPCWSTR>(entry), static_cast<LPCWSTR>(reason));
  return text;
}
