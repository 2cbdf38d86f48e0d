// The device seam over Media Foundation's COM interfaces. Every call runs on
// a thread that has joined the multithreaded apartment; Media Foundation is
// started once for the process and left running until it ends. Frames come
// through a source reader in asynchronous mode, so a read can wait with a
// time limit: a camera that stops sending cannot hold the camera lock.
#include <windows.h>
// The COM headers after windows.h.
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <strmif.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>

#include "base/os_windows.h"
#include "camera/media_foundation/mf_devices.h"
#include "camera/message.h"

namespace glimmet::camera {
namespace {

// One reference to a COM object, released when it goes.
template <class T>
class Com {
 public:
  Com() = default;
  explicit Com(T* p) : p_(p) {}
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  Com(Com&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Com& operator=(Com&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  ~Com() { reset(); }

  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out-parameters: releases what it held first.
  T** put() {
    reset();
    return &p_;
  }

 private:
  T* p_ = nullptr;
};

std::string utf8(const wchar_t* text, int length) {
  return text ? os::utf8_text(std::wstring_view(text, static_cast<std::size_t>(length))) : std::string();
}

std::wstring wide(const std::string& text) { return os::wide_text(text); }

// "MFCreateDeviceSource: Access is denied. (0x80070005)": the call and the
// system's words for its result; Media Foundation's own codes are worded by
// mfplat.dll.
std::string hr_text(const char* call, HRESULT hr) {
  auto look_up = [&](DWORD source, HMODULE module) {
    wchar_t* buffer = nullptr;
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | source | FORMAT_MESSAGE_IGNORE_INSERTS, module,
                               DWORD(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = n && buffer ? utf8(buffer, int(n)) : std::string();
    if (buffer) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  };
  std::string text = look_up(FORMAT_MESSAGE_FROM_SYSTEM, nullptr);
  if (text.empty())
    if (HMODULE mfplat = ::GetModuleHandleW(L"mfplat.dll")) text = look_up(FORMAT_MESSAGE_FROM_HMODULE, mfplat);
  if (text.empty()) text = "error";
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  return format_message("{}: {} ({})", call, text, std::string(code));
}

// COM for this thread (the multithreaded apartment) and Media Foundation for
// the process; the error text when either cannot start.
Status ready() {
  struct Apartment {
    HRESULT hr = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ~Apartment() {
      if (SUCCEEDED(hr)) ::CoUninitialize();
    }
  };
  thread_local Apartment apartment;
  // Already in a single-threaded apartment: COM works there too.
  if (FAILED(apartment.hr) && apartment.hr != RPC_E_CHANGED_MODE) return fail(hr_text("CoInitializeEx", apartment.hr));
  static const HRESULT started = ::MFStartup(MF_VERSION, MFSTARTUP_LITE);
  if (FAILED(started)) return fail(hr_text("MFStartup", started));
  return {};
}

Result<Com<IMFAttributes>> video_capture_attributes(UINT32 size) {
  Com<IMFAttributes> attributes;
  HRESULT hr = ::MFCreateAttributes(attributes.put(), size);
  if (FAILED(hr)) return fail(hr_text("MFCreateAttributes", hr));
  hr = attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
  if (FAILED(hr)) return fail(hr_text("IMFAttributes::SetGUID", hr));
  return attributes;
}

Result<std::string> attribute_text(IMFAttributes* attributes, REFGUID key) {
  wchar_t* text = nullptr;
  UINT32 length = 0;
  HRESULT hr = attributes->GetAllocatedString(key, &text, &length);
  if (FAILED(hr)) return fail(hr_text("IMFAttributes::GetAllocatedString", hr));
  std::string out = utf8(text, int(length));
  ::CoTaskMemFree(text);
  return out;
}

MfSubtype subtype_of(const GUID& subtype) {
  if (subtype == MFVideoFormat_MJPG) return MfSubtype::Mjpg;
  if (subtype == MFVideoFormat_YUY2) return MfSubtype::Yuy2;
  if (subtype == MFVideoFormat_NV12) return MfSubtype::Nv12;
  return MfSubtype::Other;
}

MfMediaType describe(IMFMediaType* type, std::uint32_t index) {
  MfMediaType out;
  out.index = index;
  GUID subtype{};
  if (SUCCEEDED(type->GetGUID(MF_MT_SUBTYPE, &subtype))) out.subtype = subtype_of(subtype);
  UINT32 width = 0, height = 0, numerator = 0, denominator = 0;
  if (SUCCEEDED(::MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height))) out.width = width, out.height = height;
  if (SUCCEEDED(::MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &numerator, &denominator)))
    out.rate_numerator = numerator, out.rate_denominator = denominator;
  return out;
}

constexpr DWORD VIDEO_STREAM = DWORD(MF_SOURCE_READER_FIRST_VIDEO_STREAM);

// Where the reader's answers arrive: one outstanding sample request at a
// time, and the end of a flush.
class ReaderCallback final : public IMFSourceReaderCallback {
 public:
  // IUnknown
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMFSourceReaderCallback) {
      *out = static_cast<IMFSourceReaderCallback*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ::InterlockedIncrement(&references_); }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = ::InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return left;
  }

  // IMFSourceReaderCallback
  STDMETHODIMP OnReadSample(HRESULT status, DWORD, DWORD flags, LONGLONG, IMFSample* sample) override {
    Answer answer;
    answer.status = status;
    answer.flags = flags;
    if (SUCCEEDED(status) && sample) {
      Com<IMFMediaBuffer> buffer;
      HRESULT hr = sample->ConvertToContiguousBuffer(buffer.put());
      BYTE* data = nullptr;
      DWORD length = 0;
      if (SUCCEEDED(hr)) hr = buffer->Lock(&data, nullptr, &length);
      if (SUCCEEDED(hr)) {
        answer.bytes.assign(reinterpret_cast<const char*>(data), length);
        answer.has_sample = true;
        buffer->Unlock();
      } else {
        answer.status = hr;
      }
    }
    std::lock_guard lock(mutex_);
    pending_ = false;
    answer_ = std::move(answer);
    changed_.notify_all();
    return S_OK;
  }
  STDMETHODIMP OnFlush(DWORD) override {
    std::lock_guard lock(mutex_);
    pending_ = false;
    answer_.reset();
    flushing_ = false;
    changed_.notify_all();
    return S_OK;
  }
  STDMETHODIMP OnEvent(DWORD, IMFMediaEvent*) override { return S_OK; }

  struct Answer {
    HRESULT status = S_OK;
    DWORD flags = 0;
    bool has_sample = false;
    std::string bytes;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  bool pending_ = false;   // a ReadSample is outstanding
  bool flushing_ = false;  // a Flush has not completed yet
  std::optional<Answer> answer_;

 private:
  ~ReaderCallback() = default;
  LONG references_ = 1;
};

// How long closing waits for the reader to drop an outstanding request.
constexpr auto FLUSH_LIMIT = std::chrono::seconds(2);

class SystemDevice final : public MfDevice {
 public:
  SystemDevice(Com<IMFMediaSource> source, Com<IMFSourceReader> reader, Com<ReaderCallback> callback)
      : source_(std::move(source)), reader_(std::move(reader)), callback_(std::move(callback)) {}

  ~SystemDevice() override {
    (void)flush();
    reader_.reset();
    source_->Shutdown();
  }

  Result<std::vector<MfMediaType>> native_types() override {
    if (auto ok = ready(); !ok) return fail(ok.error());
    std::vector<MfMediaType> types;
    for (DWORD i = 0;; ++i) {
      Com<IMFMediaType> type;
      HRESULT hr = reader_->GetNativeMediaType(VIDEO_STREAM, i, type.put());
      if (hr == MF_E_NO_MORE_TYPES) break;
      if (FAILED(hr)) return fail(hr_text("IMFSourceReader::GetNativeMediaType", hr));
      types.push_back(describe(type.get(), i));
    }
    return types;
  }

  Status select_type(std::uint32_t index) override {
    if (auto ok = ready(); !ok) return ok;
    Com<IMFMediaType> type;
    HRESULT hr = reader_->GetNativeMediaType(VIDEO_STREAM, index, type.put());
    if (FAILED(hr)) return fail(hr_text("IMFSourceReader::GetNativeMediaType", hr));
    hr = reader_->SetStreamSelection(DWORD(MF_SOURCE_READER_ALL_STREAMS), FALSE);
    if (SUCCEEDED(hr)) hr = reader_->SetStreamSelection(VIDEO_STREAM, TRUE);
    if (FAILED(hr)) return fail(hr_text("IMFSourceReader::SetStreamSelection", hr));
    hr = reader_->SetCurrentMediaType(VIDEO_STREAM, nullptr, type.get());
    if (FAILED(hr)) return fail(hr_text("SetCurrentMediaType", hr));
    return {};
  }

  Result<MfMediaType> current_type() override {
    if (auto ok = ready(); !ok) return fail(ok.error());
    Com<IMFMediaType> type;
    HRESULT hr = reader_->GetCurrentMediaType(VIDEO_STREAM, type.put());
    if (FAILED(hr)) return fail(hr_text("GetCurrentMediaType", hr));
    return describe(type.get(), 0);
  }

  Result<std::optional<std::string>> read_sample(std::chrono::milliseconds limit) override {
    if (auto ok = ready(); !ok) return fail(ok.error());
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(callback_->mutex_);
    for (;;) {
      if (!callback_->pending_ && !callback_->answer_) {
        // The answer may come before ReadSample returns, on another thread.
        callback_->pending_ = true;
        lock.unlock();
        HRESULT hr = reader_->ReadSample(VIDEO_STREAM, 0, nullptr, nullptr, nullptr, nullptr);
        lock.lock();
        if (FAILED(hr)) {
          callback_->pending_ = false;
          return fail(hr_text("ReadSample", hr));
        }
      }
      if (!callback_->changed_.wait_until(lock, deadline, [&] { return callback_->answer_.has_value(); }))
        return std::optional<std::string>();
      ReaderCallback::Answer answer = std::move(*callback_->answer_);
      callback_->answer_.reset();
      if (FAILED(answer.status)) return fail(hr_text("ReadSample", answer.status));
      if (answer.flags & (MF_SOURCE_READERF_ERROR | MF_SOURCE_READERF_ENDOFSTREAM))
        return fail("ReadSample: the camera stopped delivering frames");
      if (answer.has_sample) return std::optional<std::string>(std::move(answer.bytes));
      // A stream tick or a format change without a sample: ask again.
    }
  }

  Status flush() override {
    if (auto ok = ready(); !ok) return ok;
    std::unique_lock lock(callback_->mutex_);
    if (!callback_->pending_) {
      callback_->answer_.reset();
      return {};
    }
    callback_->flushing_ = true;
    lock.unlock();
    HRESULT hr = reader_->Flush(VIDEO_STREAM);
    lock.lock();
    if (FAILED(hr)) {
      callback_->flushing_ = false;
      return fail(hr_text("IMFSourceReader::Flush", hr));
    }
    if (!callback_->changed_.wait_for(lock, FLUSH_LIMIT, [&] { return !callback_->flushing_; }))
      return fail("IMFSourceReader::Flush: the reader did not finish flushing");
    return {};
  }

  Result<MfPropertyRange> get_range(MfPropertySet set, long property) override {
    MfPropertyRange range;
    HRESULT hr = with_property_set(set, [&](auto* properties) {
      return properties->GetRange(property, &range.min, &range.max, &range.step, &range.default_value, &range.caps);
    });
    if (FAILED(hr)) return fail(hr_text(set == MfPropertySet::CameraControl ? "IAMCameraControl::GetRange"
                                                                             : "IAMVideoProcAmp::GetRange",
                                        hr));
    return range;
  }

  Result<MfPropertyValue> get(MfPropertySet set, long property) override {
    MfPropertyValue value;
    HRESULT hr = with_property_set(set, [&](auto* properties) { return properties->Get(property, &value.value, &value.flags); });
    if (FAILED(hr))
      return fail(hr_text(set == MfPropertySet::CameraControl ? "IAMCameraControl::Get" : "IAMVideoProcAmp::Get", hr));
    return value;
  }

  Status set(MfPropertySet set, long property, long value, long flags) override {
    HRESULT hr = with_property_set(set, [&](auto* properties) { return properties->Set(property, value, flags); });
    if (FAILED(hr))
      return fail(hr_text(set == MfPropertySet::CameraControl ? "IAMCameraControl::Set" : "IAMVideoProcAmp::Set", hr));
    return {};
  }

 private:
  // Runs `call` on the media source's IAMCameraControl or IAMVideoProcAmp.
  template <class Call>
  HRESULT with_property_set(MfPropertySet set, Call call) {
    if (auto ok = ready(); !ok) return E_FAIL;
    if (set == MfPropertySet::CameraControl) {
      Com<IAMCameraControl> control;
      HRESULT hr = source_->QueryInterface(IID_IAMCameraControl, reinterpret_cast<void**>(control.put()));
      return FAILED(hr) ? hr : call(control.get());
    }
    Com<IAMVideoProcAmp> amp;
    HRESULT hr = source_->QueryInterface(IID_IAMVideoProcAmp, reinterpret_cast<void**>(amp.put()));
    return FAILED(hr) ? hr : call(amp.get());
  }

  Com<IMFMediaSource> source_;
  Com<IMFSourceReader> reader_;
  Com<ReaderCallback> callback_;  // the reader holds a reference of its own
};

class SystemDevices final : public MfDevices {
 public:
  Result<std::vector<MfDeviceInfo>> enumerate() override {
    if (auto ok = ready(); !ok) return fail(ok.error());
    auto attributes = video_capture_attributes(1);
    if (!attributes) return fail(attributes.error());
    IMFActivate** activates = nullptr;
    UINT32 count = 0;
    HRESULT hr = ::MFEnumDeviceSources(attributes->get(), &activates, &count);
    if (FAILED(hr)) return fail(hr_text("MFEnumDeviceSources", hr));
    std::vector<Com<IMFActivate>> owned;
    for (UINT32 i = 0; i < count; ++i) owned.emplace_back(activates[i]);
    ::CoTaskMemFree(activates);
    std::vector<MfDeviceInfo> devices;
    for (auto& activate : owned) {
      auto name = attribute_text(activate.get(), MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME);
      auto link = attribute_text(activate.get(), MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK);
      // A device without a link cannot be opened again by it; it keeps its
      // place so later positions stay the system's.
      devices.push_back(MfDeviceInfo{name.value_or(""), link.value_or("")});
    }
    return devices;
  }

  Result<std::unique_ptr<MfDevice>> open(const std::string& symbolic_link) override {
    if (auto ok = ready(); !ok) return fail(ok.error());
    if (symbolic_link.empty()) return fail("the camera has no device path");
    auto attributes = video_capture_attributes(2);
    if (!attributes) return fail(attributes.error());
    HRESULT hr = (*attributes)->SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK,
                                          wide(symbolic_link).c_str());
    if (FAILED(hr)) return fail(hr_text("IMFAttributes::SetString", hr));
    Com<IMFMediaSource> source;
    hr = ::MFCreateDeviceSource(attributes->get(), source.put());
    if (FAILED(hr)) return fail(hr_text("MFCreateDeviceSource", hr));

    // The reader answers through the callback; only the camera's own types.
    Com<IMFAttributes> reader_attributes;
    hr = ::MFCreateAttributes(reader_attributes.put(), 2);
    Com<ReaderCallback> callback(new ReaderCallback());
    if (SUCCEEDED(hr)) hr = reader_attributes->SetUnknown(MF_SOURCE_READER_ASYNC_CALLBACK, callback.get());
    if (SUCCEEDED(hr)) hr = reader_attributes->SetUINT32(MF_READWRITE_DISABLE_CONVERTERS, TRUE);
    Com<IMFSourceReader> reader;
    if (SUCCEEDED(hr)) hr = ::MFCreateSourceReaderFromMediaSource(source.get(), reader_attributes.get(), reader.put());
    if (FAILED(hr)) {
      source->Shutdown();
      return fail(hr_text("MFCreateSourceReaderFromMediaSource", hr));
    }
    return std::unique_ptr<MfDevice>(std::make_unique<SystemDevice>(std::move(source), std::move(reader), std::move(callback)));
  }
};

}  // namespace

std::shared_ptr<MfDevices> system_mf_devices() { return std::make_shared<SystemDevices>(); }

}  // namespace glimmet::camera
