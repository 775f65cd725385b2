/*
 * Finishes a download by writing all its received bytes to the result path in one write, then
 * raising StateChanged as completed; if the file cannot be created or fully written, the download
 * is interrupted with FILE_FAILED instead.
 */
#include "tests/windows/stand_in_engine/download.hpp"

namespace qel::stand_in {

bool DownloadOperation::complete() {
  // A completed or interrupted download stays as it is.
  if (state_ != COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) {
    return false;
  }
  HANDLE file = CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  bool written = file != INVALID_HANDLE_VALUE;
  if (written) {
    DWORD count = 0;
    written =
        WriteFile(file, data_.data(), static_cast<DWORD>(data_.size()), &count, nullptr) != FALSE &&
        count == data_.size();
    CloseHandle(file);
  }
  if (!written) {
    interrupt(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_FAILED);
    return false;
  }
  state_ = COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED;
  state_changed_.raise(static_cast<ICoreWebView2DownloadOperation*>(this),
                       static_cast<IUnknown*>(nullptr));
  return true;
}

}  // namespace qel::stand_in
