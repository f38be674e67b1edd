// Labels and accessible names of the controls made from a template, as
// assistive technology reads them through the platform's accessibility
// interface: every control answers for itself with the platform's own object,
// whose name and value the dialog's labels and the shared table give.

#include "res/AccessibleNames.h"

// clang-format off
#include "ui/win32/Win32Headers.h"
#include <ole2.h>
#include <oleacc.h>
// clang-format on

#include <atomic>
#include <string>
#include <vector>

#include "platform/win32/WideText.h"
#include "ui/win32/TemplateControls.h"
#include "ui/win32/Win32DialogWindow.h"

namespace tolvane {

namespace {

// What a control's value is.
enum class ValueFrom {
    Own,      // the platform's object says
    Text,     // the text it shows (an edit, a list's selection, a labelled field)
    Percent,  // a progress bar: how far, in percent
};

struct AccessibleText {
    std::wstring name;  // empty: the platform's object names it
    ValueFrom value = ValueFrom::Own;
};

BSTR Allocated(const std::wstring& text) {
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

std::wstring PercentOf(HWND bar) {
    PBRANGE range{};
    SendMessageW(bar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    const auto pos = static_cast<long long>(SendMessageW(bar, PBM_GETPOS, 0, 0));
    const long long span = static_cast<long long>(range.iHigh) - range.iLow;
    const long long percent = span > 0 ? (pos - range.iLow) * 100 / span : 0;
    return std::to_wstring(percent) + L"%";
}

// The platform's object of a control with the name and value given here; all
// else is the platform's.
class NamedAccessible final : public IAccessible {
  public:
    NamedAccessible(HWND control, IAccessible* standard, AccessibleText text)
        : m_control(control), m_standard(standard), m_text(std::move(text)) {
        m_standard->AddRef();
    }
    ~NamedAccessible() { m_standard->Release(); }
    NamedAccessible(const NamedAccessible&) = delete;
    NamedAccessible& operator=(const NamedAccessible&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(IDispatch)) ||
            IsEqualIID(iid, __uuidof(IAccessible))) {
            *object = static_cast<IAccessible*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_refs;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        return m_standard->GetTypeInfoCount(count);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
        return m_standard->GetTypeInfo(index, lcid, info);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                            DISPID* ids) override {
        return m_standard->GetIDsOfNames(iid, names, count, lcid, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags,
                                     DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                     UINT* argError) override {
        return m_standard->Invoke(id, iid, lcid, flags, params, result, exception, argError);
    }

    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
        if (!IsSelf(child) || m_text.name.empty()) {
            return m_standard->get_accName(child, name);
        }
        if (name == nullptr) {
            return E_POINTER;
        }
        *name = Allocated(m_text.name);
        return *name != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
        if (!IsSelf(child) || m_text.value == ValueFrom::Own) {
            return m_standard->get_accValue(child, value);
        }
        if (value == nullptr) {
            return E_POINTER;
        }
        *value = Allocated(m_text.value == ValueFrom::Text ? win::TextOf(m_control)
                                                           : PercentOf(m_control));
        return *value != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
        return m_standard->get_accParent(parent);
    }
    HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* count) override {
        return m_standard->get_accChildCount(count);
    }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** object) override {
        return m_standard->get_accChild(child, object);
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override {
        return m_standard->get_accDescription(child, text);
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
        return m_standard->get_accRole(child, role);
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
        return m_standard->get_accState(child, state);
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* text) override {
        return m_standard->get_accHelp(child, text);
    }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, LONG* topic) override {
        return m_standard->get_accHelpTopic(file, child, topic);
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* keys) override {
        return m_standard->get_accKeyboardShortcut(child, keys);
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override {
        return m_standard->get_accFocus(child);
    }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override {
        return m_standard->get_accSelection(children);
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
        return m_standard->get_accDefaultAction(child, action);
    }
    HRESULT STDMETHODCALLTYPE accSelect(LONG flags, VARIANT child) override {
        return m_standard->accSelect(flags, child);
    }
    HRESULT STDMETHODCALLTYPE accLocation(LONG* left, LONG* top, LONG* width, LONG* height,
                                          VARIANT child) override {
        return m_standard->accLocation(left, top, width, height, child);
    }
    HRESULT STDMETHODCALLTYPE accNavigate(LONG direction, VARIANT start, VARIANT* end) override {
        return m_standard->accNavigate(direction, start, end);
    }
    HRESULT STDMETHODCALLTYPE accHitTest(LONG x, LONG y, VARIANT* child) override {
        return m_standard->accHitTest(x, y, child);
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
        return m_standard->accDoDefaultAction(child);
    }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override {
        return m_standard->put_accName(child, name);
    }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override {
        return m_standard->put_accValue(child, value);
    }

  private:
    static bool IsSelf(const VARIANT& child) {
        return child.vt == VT_I4 && child.lVal == CHILDID_SELF;
    }

    HWND m_control;
    IAccessible* m_standard;
    AccessibleText m_text;
    std::atomic<ULONG> m_refs{1};
};

constexpr UINT_PTR kSubclassId = 0x4143;  // "AC"

// A control that answers for itself; the text is its own, freed with it.
LRESULT CALLBACK AccessibleControlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                       UINT_PTR /*id*/, DWORD_PTR data) {
    auto* text = reinterpret_cast<AccessibleText*>(data);
    switch (message) {
        case WM_GETOBJECT:
            if (static_cast<DWORD>(lParam) == static_cast<DWORD>(OBJID_CLIENT)) {
                IAccessible* standard = nullptr;
                if (SUCCEEDED(CreateStdAccessibleObject(hwnd, OBJID_CLIENT, __uuidof(IAccessible),
                                                        reinterpret_cast<void**>(&standard)))) {
                    auto* named = new NamedAccessible(hwnd, standard, *text);
                    standard->Release();
                    const LRESULT result = LresultFromObject(__uuidof(IAccessible), wParam, named);
                    named->Release();
                    return result;
                }
            }
            break;
        case WM_SETTEXT:
            if (text->value == ValueFrom::Text) {
                const LRESULT result = DefSubclassProc(hwnd, message, wParam, lParam);
                // A labelled field keeps its name; what changes is its value.
                NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, hwnd, OBJID_CLIENT, CHILDID_SELF);
                return result;
            }
            break;
        case WM_NCDESTROY:
            RemoveWindowSubclass(hwnd, AccessibleControlProc, kSubclassId);
            delete text;
            break;
        default:
            break;
    }
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

res::Box BoxIn(HWND dlg, HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&r), 2);
    return {r.left, r.top, r.right - 1, r.bottom - 1};
}

}  // namespace

void Win32DialogWindow::NameControls() {
    // Other programs reach the controls' objects through COM, in the
    // apartment of the thread that runs the dialogs; it lasts as long as the program.
    static thread_local const HRESULT apartment = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    (void)apartment;
    // The dialog manager makes the controls in template order.
    const auto& controls = m_template->controls;
    std::vector<HWND> windows;
    for (HWND h = GetWindow(m_hwnd, GW_CHILD); h != nullptr; h = GetWindow(h, GW_HWNDNEXT)) {
        windows.push_back(h);
    }
    if (windows.size() != controls.size()) {
        return;
    }
    std::vector<res::Box> boxes;
    for (HWND h : windows) {
        boxes.push_back(BoxIn(m_hwnd, h));
    }
    std::vector<AccessibleText> texts(controls.size());
    for (size_t i = 0; i < controls.size(); ++i) {
        switch (controls[i].kind) {
            case res::ControlKind::Edit:
            case res::ControlKind::ComboList:
                texts[i].value = ValueFrom::Text;
                break;
            case res::ControlKind::Progress:
                texts[i].value = ValueFrom::Percent;
                break;
            default:
                break;
        }
    }
    // A label names the control beside it; a field it names shows its value.
    const std::vector<int> targets = res::LabelTargets(controls, boxes);
    for (size_t i = 0; i < controls.size(); ++i) {
        if (targets[i] < 0) {
            continue;
        }
        const auto t = static_cast<size_t>(targets[i]);
        texts[t].name = win::Widen(res::NameFromLabel(controls[i].text));
        if (controls[t].kind == res::ControlKind::Static) {
            texts[t].value = ValueFrom::Text;
        }
    }
    for (size_t i = 0; i < controls.size(); ++i) {
        const res::ControlKind kind = controls[i].kind;
        if ((kind == res::ControlKind::Edit || kind == res::ControlKind::ComboList) &&
            texts[i].name.empty()) {
            // The title of the group box around it ("Serial Port" names the port list).
            if (const int box = res::EnclosingGroup(controls, boxes, i); box >= 0) {
                texts[i].name =
                    win::Widen(res::NameFromLabel(controls[static_cast<size_t>(box)].text));
            }
        }
        if (const char* name = res::TableName(m_template->id, controls[i].id)) {
            texts[i].name = win::Widen(name);
        }
        if (!texts[i].name.empty() || texts[i].value != ValueFrom::Own) {
            auto* text = new AccessibleText(std::move(texts[i]));
            if (SetWindowSubclass(windows[i], AccessibleControlProc, kSubclassId,
                                  reinterpret_cast<DWORD_PTR>(text)) == FALSE) {
                delete text;
            }
        }
    }
}

}  // namespace tolvane
