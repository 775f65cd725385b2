// A download as the real engine raises it: DownloadStarting with the operation and the path the
// engine proposes (its own download folder and the name the response suggests), then the
// operation's BytesReceivedChanged while data comes and StateChanged at its end. As the real
// engine does, the data goes to the result path only once the download is complete; an
// interrupted download leaves nothing there.
#pragma once

#include <windows.h>

#include <string>
#include <utility>

#include "tests/windows/stand_in_engine/event_list.hpp"
#include "tests/windows/stand_in_engine/object.hpp"
#include "tests/windows/stand_in_engine/strings.hpp"

namespace qel::stand_in {

class DownloadOperation final : public Object<ICoreWebView2DownloadOperation> {
 public:
  DownloadOperation(std::wstring uri, std::wstring path, INT64 total)
      : uri_(std::move(uri)), path_(std::move(path)), total_(total) {}

  HRESULT STDMETHODCALLTYPE
  add_BytesReceivedChanged(ICoreWebView2BytesReceivedChangedEventHandler* handler,
                           EventRegistrationToken* token) override {
    return bytes_changed_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_BytesReceivedChanged(EventRegistrationToken token) override {
    return bytes_changed_.remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler* handler,
                                             EventRegistrationToken* token) override {
    return state_changed_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken token) override {
    return state_changed_.remove(token);
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_TotalBytesToReceive(INT64* value) override {
    return give_value(total_, value);
  }
  HRESULT STDMETHODCALLTYPE get_BytesReceived(INT64* value) override {
    return give_value(static_cast<INT64>(data_.size()), value);
  }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* value) override {
    return give(path_, value);
  }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE* value) override {
    return give_value(state_, value);
  }
  HRESULT STDMETHODCALLTYPE
  get_InterruptReason(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON* value) override {
    return give_value(reason_, value);
  }
  HRESULT STDMETHODCALLTYPE Cancel() override {
    ++cancel_calls_;
    interrupt(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED);
    return S_OK;
  }

  // What the test drives.
  void set_path(std::wstring path) { path_ = std::move(path); }
  const std::wstring& path() const { return path_; }
  // More data arrives.
  void receive(const std::string& bytes) {
    if (state_ != COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) {
      return;
    }
    data_ += bytes;
    bytes_changed_.raise(static_cast<ICoreWebView2DownloadOperation*>(this),
                         static_cast<IUnknown*>(nullptr));
  }
  // The download is complete: its data is moved to the result path (replacing what is there,
  // as the real engine's move does), and the state changes. False when the file cannot be
  // written.
  bool complete();
  void interrupt(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason) {
    if (state_ != COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) {
      return;
    }
    state_ = COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
    reason_ = reason;
    state_changed_.raise(static_cast<ICoreWebView2DownloadOperation*>(this),
                         static_cast<IUnknown*>(nullptr));
  }
  int cancel_calls() const { return cancel_calls_; }
  std::size_t handlers() const { return bytes_changed_.size() + state_changed_.size(); }

 private:
  std::wstring uri_;
  std::wstring path_;
  INT64 total_;
  std::string data_;
  COREWEBVIEW2_DOWNLOAD_STATE state_ = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason_ = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
  int cancel_calls_ = 0;
  EventList<ICoreWebView2BytesReceivedChangedEventHandler> bytes_changed_;
  EventList<ICoreWebView2StateChangedEventHandler> state_changed_;
};

class DownloadStartingArgs final : public Object<ICoreWebView2DownloadStartingEventArgs> {
 public:
  explicit DownloadStartingArgs(ComPtr<DownloadOperation> operation)
      : operation_(std::move(operation)), path_(operation_->path()) {}
  HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** value) override {
    if (value == nullptr) {
      return E_POINTER;
    }
    *value = ComPtr<ICoreWebView2DownloadOperation>::retain(operation_.get()).detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override {
    return give_value<BOOL>(cancel_, value);
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel_ = value != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* value) override {
    return give(path_, value);
  }
  HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR value) override {
    if (value == nullptr) {
      return E_INVALIDARG;
    }
    path_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
    return give_value<BOOL>(handled_, value);
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled_ = value != FALSE;
    return S_OK;
  }

  bool cancelled() const { return cancel_; }
  bool handled() const { return handled_; }
  const std::wstring& path() const { return path_; }

 private:
  ComPtr<DownloadOperation> operation_;
  std::wstring path_;
  bool cancel_ = false;
  bool handled_ = false;
};

}  // namespace qel::stand_in
