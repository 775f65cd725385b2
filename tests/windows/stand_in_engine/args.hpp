// The argument objects of the events the stand-in raises.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/windows/stand_in_engine/engine.hpp"
#include "tests/windows/stand_in_engine/failures.hpp"
#include "tests/windows/stand_in_engine/object.hpp"
#include "tests/windows/stand_in_engine/strings.hpp"

namespace qel::stand_in {

// Completing it continues the event that handed it out, on a later turn of the event loop.
class Deferral final : public Object<ICoreWebView2Deferral> {
 public:
  // The continuation is the rest of the event, handed over by Deferrable::take_deferral; it stays
  // set until Complete hands it on.
  explicit Deferral(std::function<void()> resume) : resume_(std::move(resume)) {}
  // A deferral released while it still holds its continuation was never completed, so the event it
  // paused never resumes; the destructor reports that through note_abandoned_deferral.
  ~Deferral() override {
    if (resume_) {
      note_abandoned_deferral();
    }
  }
  // std::exchange empties resume_ before posting, so a second Complete fails with
  // ERROR_INVALID_STATE and the destructor no longer sees an abandoned deferral. Posting to the
  // engine instead of calling the continuation here means the event continues on a later loop
  // turn, not inside the handler that completed it.
  HRESULT STDMETHODCALLTYPE Complete() override {
    if (!resume_) {
      return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    Engine::get().post(std::exchange(resume_, nullptr));
    return S_OK;
  }

 private:
  std::function<void()> resume_;
};

// What a deferrable event does once its handlers have run: at once, or when the deferral the
// handler took is completed.
class Deferrable {
 public:
  // The raiser sets this before raising the event; afterwards either handlers_ran or take_deferral
  // takes it, never both.
  void set_resume(std::function<void()> resume) { resume_ = std::move(resume); }
  // Called after raising the event.
  void handlers_ran() {
    // With no deferral taken, the continuation runs at once and exactly once: exchange empties
    // resume_ before the call, so calling handlers_ran again does nothing. With a deferral taken,
    // resume_ is already empty and the Deferral decides when to continue.
    if (!deferred_ && resume_) {
      std::exchange(resume_, nullptr)();
    }
  }
  // Only the first call per event succeeds; later ones get ERROR_INVALID_STATE. The continuation
  // moves into the new Deferral. A deferral taken after handlers_ran has already resumed carries
  // an empty continuation, so its Complete fails with ERROR_INVALID_STATE.
  HRESULT take_deferral(ICoreWebView2Deferral** out) {
    if (deferred_) {
      return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    deferred_ = true;
    return give_object(make<Deferral>(std::exchange(resume_, nullptr)), out);
  }

 private:
  bool deferred_ = false;
  std::function<void()> resume_;
};

// Handlers may set Cancel; whoever raised the event reads the result through cancelled() once they
// have run. Every other property is fixed at construction.
class NavigationStartingArgs final : public Object<ICoreWebView2NavigationStartingEventArgs3> {
 public:
  NavigationStartingArgs(std::wstring uri, bool user, bool redirect, UINT64 id)
      : uri_(std::move(uri)), user_(user), redirect_(redirect), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    return give_value<BOOL>(user_, value);
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override {
    return give_value<BOOL>(redirect_, value);
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override {
    return give_value<BOOL>(cancel_, value);
  }
  // Any nonzero BOOL counts as a cancel.
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel_ = value != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override {
    return give_value(id_, value);
  }
  // Every navigation reports itself as a new document, whether or not it is redirected.
  HRESULT STDMETHODCALLTYPE get_NavigationKind(COREWEBVIEW2_NAVIGATION_KIND* value) override {
    return give_value(COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT, value);
  }
  bool cancelled() const { return cancel_; }

 private:
  std::wstring uri_;
  bool user_;
  bool redirect_;
  UINT64 id_;
  bool cancel_ = false;
};

// All four values are fixed when the event is raised; handlers can only read them.
class NavigationCompletedArgs final : public Object<ICoreWebView2NavigationCompletedEventArgs2> {
 public:
  NavigationCompletedArgs(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, int http, UINT64 id)
      : success_(success), status_(status), http_(http), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override {
    return give_value<BOOL>(success_, value);
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) override {
    return give_value(status_, value);
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override {
    return give_value(id_, value);
  }
  HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* value) override {
    return give_value(http_, value);
  }

 private:
  bool success_;
  COREWEBVIEW2_WEB_ERROR_STATUS status_;
  int http_;
  UINT64 id_;
};

// The page that loads is never reported as an error page.
class ContentLoadingArgs final : public Object<ICoreWebView2ContentLoadingEventArgs> {
 public:
  explicit ContentLoadingArgs(UINT64 id) : id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* value) override {
    return give_value<BOOL>(FALSE, value);
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override {
    return give_value(id_, value);
  }

 private:
  UINT64 id_;
};

// Every source change reports a new document.
class SourceChangedArgs final : public Object<ICoreWebView2SourceChangedEventArgs> {
 public:
  HRESULT STDMETHODCALLTYPE get_IsNewDocument(BOOL* value) override {
    return give_value<BOOL>(TRUE, value);
  }
};

// Holds its own copy of the window.open features as JSON. A position is reported only when both
// left and top are present, and a size only when both width and height are.
class WindowFeatures final : public Object<ICoreWebView2WindowFeatures> {
 public:
  explicit WindowFeatures(const json& features) : features_(features) {}
  HRESULT STDMETHODCALLTYPE get_HasPosition(BOOL* value) override {
    return give_value<BOOL>(features_.contains("left") && features_.contains("top"), value);
  }
  HRESULT STDMETHODCALLTYPE get_HasSize(BOOL* value) override {
    return give_value<BOOL>(features_.contains("width") && features_.contains("height"), value);
  }
  HRESULT STDMETHODCALLTYPE get_Left(UINT32* value) override { return number("left", value); }
  HRESULT STDMETHODCALLTYPE get_Top(UINT32* value) override { return number("top", value); }
  HRESULT STDMETHODCALLTYPE get_Width(UINT32* value) override { return number("width", value); }
  HRESULT STDMETHODCALLTYPE get_Height(UINT32* value) override { return number("height", value); }

 private:
  // A missing key gives 0. For example, features {"left": 10} make HasPosition FALSE while Left
  // still reads 10 and Top reads 0.
  HRESULT number(const char* name, UINT32* value) {
    return give_value(features_.value(name, UINT32{0}), value);
  }
  json features_;
};

// The frame a new-window request came from: the top document, or an iframe of it.
class FrameInfo final : public Object<ICoreWebView2FrameInfo2> {
 public:
  // A null parent marks the top document. A non-null parent makes this an iframe, and a handler
  // can walk the parent chain up to the top.
  FrameInfo(std::wstring name, std::wstring source, ComPtr<FrameInfo> parent, UINT32 id)
      : name_(std::move(name)), source_(std::move(source)), parent_(std::move(parent)), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* value) override { return give(name_, value); }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override { return give(source_, value); }
  HRESULT STDMETHODCALLTYPE get_ParentFrameInfo(ICoreWebView2FrameInfo** value) override {
    return give_object(parent_, value);
  }
  HRESULT STDMETHODCALLTYPE get_FrameId(UINT32* value) override { return give_value(id_, value); }
  // The kind follows only from whether a parent is set, not from the name or the id.
  HRESULT STDMETHODCALLTYPE get_FrameKind(COREWEBVIEW2_FRAME_KIND* value) override {
    return give_value(parent_ ? COREWEBVIEW2_FRAME_KIND_IFRAME : COREWEBVIEW2_FRAME_KIND_MAIN_FRAME,
                      value);
  }

 private:
  std::wstring name_;
  std::wstring source_;
  ComPtr<FrameInfo> parent_;
  UINT32 id_;
};

// Handlers may set NewWindow and Handled and may take one deferral. Whoever raised the event reads
// handled() and new_window() when the event continues: right after the handlers if none deferred,
// otherwise when the deferral is completed.
class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs3>,
                            public Deferrable {
 public:
  // The features become a WindowFeatures once, here, so every get_WindowFeatures hands out the
  // same object.
  NewWindowArgs(std::wstring uri, bool user, std::wstring name, const json& features,
                ComPtr<FrameInfo> source_frame)
      : uri_(std::move(uri)),
        user_(user),
        name_(std::move(name)),
        features_(make<WindowFeatures>(features)),
        source_frame_(std::move(source_frame)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri_, uri); }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override;
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override {
    return give_object(new_window_, window);
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled_ = value != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
    return give_value<BOOL>(handled_, value);
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    return give_value<BOOL>(user_, value);
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    return take_deferral(deferral);
  }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures** value) override {
    return give_object(features_, value);
  }
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* value) override { return give(name_, value); }
  HRESULT STDMETHODCALLTYPE get_OriginalSourceFrameInfo(ICoreWebView2FrameInfo** value) override {
    return give_object(source_frame_, value);
  }

  // The raiser reads these only after the event continues; before that they still hold the
  // handlers' pending choices.
  bool handled() const { return handled_; }
  const ComPtr<ICoreWebView2>& new_window() const { return new_window_; }

 private:
  std::wstring uri_;
  bool user_;
  std::wstring name_;
  ComPtr<WindowFeatures> features_;
  ComPtr<FrameInfo> source_frame_;
  ComPtr<ICoreWebView2> new_window_;
  bool handled_ = false;
};

// text_ is set only for a message that was posted as a string. WebMessageAsJson is always
// available, since it is given for every message.
class WebMessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  WebMessageArgs(std::wstring source, std::wstring json_text, std::optional<std::wstring> text)
      : source_(std::move(source)), json_(std::move(json_text)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override { return give(source_, value); }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override {
    return give(json_, value);
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override {
    if (!text_) {
      // The out parameter is cleared on failure, but only when the caller passed one; a null out
      // parameter is tolerated here.
      if (value != nullptr) {
        *value = nullptr;
      }
      return E_INVALIDARG;
    }
    return give(*text_, value);
  }

 private:
  std::wstring source_;
  std::wstring json_;
  std::optional<std::wstring> text_;
};

// A handler may rewrite the URI and the method. The request never carries a body.
class ResourceRequest final : public Object<ICoreWebView2WebResourceRequest> {
 public:
  ResourceRequest(std::wstring uri, std::wstring method)
      : uri_(std::move(uri)), method_(std::move(method)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override { return give(uri_, value); }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR value) override {
    uri_ = from(value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* value) override { return give(method_, value); }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR value) override {
    method_ = from(value);
    return S_OK;
  }
  // A null stream is handed out, so a handler reading Content finds no body to read.
  HRESULT STDMETHODCALLTYPE get_Content(IStream** value) override {
    return give_value<IStream*>(nullptr, value);
  }

 private:
  std::wstring uri_;
  std::wstring method_;
};

// A handler may replace the content, status and reason. The headers are fixed at construction and
// are read only by describe.
class ResourceResponse final : public Object<ICoreWebView2WebResourceResponse> {
 public:
  ResourceResponse(ComPtr<IStream> content, int status, std::wstring reason, std::wstring headers)
      : content_(std::move(content)),
        status_(status),
        reason_(std::move(reason)),
        headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE get_Content(IStream** value) override {
    return give_object(content_, value);
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* value) override {
    // Replaces whatever content the response had with the stream the handler passed.
    content_ = ComPtr<IStream>::retain(value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* value) override {
    return give_value(status_, value);
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int value) override {
    status_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* value) override {
    return give(reason_, value);
  }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR value) override {
    reason_ = from(value);
    return S_OK;
  }
  // What the page would receive.
  json describe() const;

 private:
  ComPtr<IStream> content_;
  int status_;
  std::wstring reason_;
  std::wstring headers_;
};

// The headers of a received response, as name and value pairs in their order.
using HeaderList = std::vector<std::pair<std::wstring, std::wstring>>;

// at_ is the index of the current header. It starts at 0, so the first header is current before
// any MoveNext, and it never goes past headers_.size().
class HeadersIterator final : public Object<ICoreWebView2HttpHeadersCollectionIterator> {
 public:
  explicit HeadersIterator(HeaderList headers) : headers_(std::move(headers)) {}
  // Past the end, the call fails with ERROR_INVALID_INDEX. The name is given first; if that fails,
  // the value is left untouched.
  HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override {
    if (at_ >= headers_.size()) {
      return HRESULT_FROM_WIN32(ERROR_INVALID_INDEX);
    }
    if (const HRESULT given = give(headers_[at_].first, name); FAILED(given)) {
      return given;
    }
    return give(headers_[at_].second, value);
  }
  HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* value) override {
    return give_value<BOOL>(at_ < headers_.size(), value);
  }
  // For example, with two headers: the first call moves at_ from 0 to 1 and answers TRUE, and the
  // second moves it to 2 and answers FALSE. Calls after that leave at_ at 2 and keep answering
  // FALSE.
  HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has_next) override {
    if (at_ < headers_.size()) {
      ++at_;
    }
    return give_value<BOOL>(at_ < headers_.size(), has_next);
  }

 private:
  HeaderList headers_;
  std::size_t at_ = 0;
};

// Each GetIterator copies the list into a new iterator that starts at the first header, so
// iterators handed out here do not disturb one another.
class ResponseHeaders final : public Object<ICoreWebView2HttpResponseHeaders> {
 public:
  explicit ResponseHeaders(HeaderList headers) : headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE
  GetIterator(ICoreWebView2HttpHeadersCollectionIterator** iterator) override {
    return give_object(make<HeadersIterator>(headers_), iterator);
  }

 private:
  HeaderList headers_;
};

// The read-only view of a received response. Status and headers are fixed at construction, and
// each get_Headers builds a fresh ResponseHeaders from its own copy of the list.
class ResponseView final : public Object<ICoreWebView2WebResourceResponseView> {
 public:
  ResponseView(int status, HeaderList headers) : status_(status), headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** value) override {
    return give_object(make<ResponseHeaders>(headers_), value);
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* value) override {
    return give_value(status_, value);
  }

 private:
  int status_;
  HeaderList headers_;
};

// Both objects come from the raiser and are only handed out, never changed here.
class ResponseReceivedArgs final
    : public Object<ICoreWebView2WebResourceResponseReceivedEventArgs> {
 public:
  ResponseReceivedArgs(ComPtr<ResourceRequest> request, ComPtr<ResponseView> response)
      : request_(std::move(request)), response_(std::move(response)) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** value) override {
    return give_object(request_, value);
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponseView** value) override {
    return give_object(response_, value);
  }

 private:
  ComPtr<ResourceRequest> request_;
  ComPtr<ResponseView> response_;
};

// response_ starts null and stays null unless a handler sets one, which may happen after it took a
// deferral and before completing it. response() reports whatever is set when the event continues.
class ResourceRequestedArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs2>,
                                    public Deferrable {
 public:
  ResourceRequestedArgs(ComPtr<ResourceRequest> request, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kind)
      : request_(std::move(request)), context_(context), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** value) override {
    return give_object(request_, value);
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** value) override {
    return give_object(response_, value);
  }
  // Any implementation of the interface is accepted, not only this file's ResourceResponse.
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override {
    response_ = ComPtr<ICoreWebView2WebResourceResponse>::retain(value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    return take_deferral(deferral);
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* value) override {
    return give_value(context_, value);
  }
  HRESULT STDMETHODCALLTYPE
  get_RequestedSourceKind(COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS* value) override {
    return give_value(kind_, value);
  }
  // The response a handler gave, as the page would receive it; null when none did.
  json response() const;

 private:
  ComPtr<ResourceRequest> request_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
  COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kind_;
  ComPtr<ICoreWebView2WebResourceResponse> response_;
};

// Hands handlers the frame that was just created; it is set once at construction.
class FrameCreatedArgs final : public Object<ICoreWebView2FrameCreatedEventArgs> {
 public:
  explicit FrameCreatedArgs(ComPtr<ICoreWebView2Frame> frame) : frame_(std::move(frame)) {}
  HRESULT STDMETHODCALLTYPE get_Frame(ICoreWebView2Frame** value) override {
    return give_object(frame_, value);
  }

 private:
  ComPtr<ICoreWebView2Frame> frame_;
};

}  // namespace qel::stand_in
