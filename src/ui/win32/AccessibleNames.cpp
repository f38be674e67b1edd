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

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "platform/win32/WideText.h"
#include "ui/win32/AccessibleNames.h"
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

// Copies exactly text.size() characters into a new BSTR, so a name is not cut at an embedded null;
// a null result means allocation failed, which the callers report as E_OUTOFMEMORY.
BSTR Allocated(const std::wstring& text) {
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// How far the bar stands within its own range, in whole percent rounded down: a range of 0 to 200
// at position 50 gives 25%. An empty or reversed range gives 0% rather than dividing by zero.
std::wstring PercentOf(HWND bar) {
    PBRANGE range{};
    SendMessageW(bar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    const auto pos = static_cast<long long>(SendMessageW(bar, PBM_GETPOS, 0, 0));
    // The range bounds are widened to long long before subtracting, so a range spanning nearly all
    // of int cannot overflow the span or the product by 100.
    const long long span = static_cast<long long>(range.iHigh) - range.iLow;
    const long long percent = span > 0 ? (pos - range.iLow) * 100 / span : 0;
    return std::to_wstring(percent) + L"%";
}

// The platform's object of a control, answering for it in every respect the
// class derived from it does not change.
class StandardAccessible : public IAccessible {
  public:
    // Takes its own reference to the platform's object, so the creator may release its pointer
    // right after construction, as both subclass procedures do.
    explicit StandardAccessible(IAccessible* standard) : m_standard(standard) {
        m_standard->AddRef();
    }
    // Gives back the reference taken in the constructor; runs once, from Release when the count
    // reaches zero.
    virtual ~StandardAccessible() { m_standard->Release(); }
    StandardAccessible(const StandardAccessible&) = delete;
    StandardAccessible& operator=(const StandardAccessible&) = delete;

    // Answers only for IUnknown, IDispatch and IAccessible, each with the same pointer; any other
    // interface the platform's object might offer is refused rather than forwarded, so a client
    // never gets an object that bypasses the names given here.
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
    // The count starts at 1 for the creator and is atomic because clients may call AddRef and
    // Release from other threads.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_refs;
        // The object deletes itself on its last release; it must therefore only ever be made with
        // new.
        if (left == 0) {
            delete this;
        }
        return left;
    }

    // Each method from here on forwards unchanged to the platform's object; a derived class
    // overrides only what it answers differently.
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
        return m_standard->get_accName(child, name);
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
        return m_standard->get_accValue(child, value);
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

  protected:
    // CHILDID_SELF names the control itself; any other child id names one of its parts, which the
    // platform's object describes unless a derived class takes over.
    static bool IsSelf(const VARIANT& child) {
        return child.vt == VT_I4 && child.lVal == CHILDID_SELF;
    }

    // Owned reference to the platform's object; protected so derived classes can fall back to it
    // for what they do not answer.
    IAccessible* m_standard;

  private:
    std::atomic<ULONG> m_refs{1};
};

// The platform's object of a control with the name and value given here; all
// else is the platform's.
class NamedAccessible final : public StandardAccessible {
  public:
    NamedAccessible(HWND control, IAccessible* standard, AccessibleText text)
        : StandardAccessible(standard), m_control(control), m_text(std::move(text)) {}

    // Only the control's own name is replaced, and only when a name was given; a part's name, or
    // an empty name, is the platform's.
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
    // The value is read at the moment of the call, from the control's text or its bar position, so
    // it never goes stale as the control changes.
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

  private:
    // The control the value is read from; used only while the control lives, since the object is
    // made on its WM_GETOBJECT.
    HWND m_control;
    // A copy of the subclass's text, so the object stays valid for a client that holds it after
    // the control and its text are gone.
    AccessibleText m_text;
};

// Must match between SetWindowSubclass and RemoveWindowSubclass for the same procedure; lists use
// a separate id with their own procedure.
constexpr UINT_PTR kSubclassId = 0x4143;  // "AC"

// A control that answers for itself; the text is its own, freed with it.
LRESULT CALLBACK AccessibleControlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                       UINT_PTR /*id*/, DWORD_PTR data) {
    // The AccessibleText given to SetWindowSubclass; owned by the subclass from then on and freed
    // on WM_NCDESTROY.
    auto* text = reinterpret_cast<AccessibleText*>(data);
    switch (message) {
        case WM_GETOBJECT:
            // Only the client object is replaced; requests for the window frame, caret or other
            // objects go on to the default handling.
            if (static_cast<DWORD>(lParam) == static_cast<DWORD>(OBJID_CLIENT)) {
                IAccessible* standard = nullptr;
                if (SUCCEEDED(CreateStdAccessibleObject(hwnd, OBJID_CLIENT, __uuidof(IAccessible),
                                                        reinterpret_cast<void**>(&standard)))) {
                    // The new object starts with one reference and already holds its own on the
                    // standard one, so the creator's references are released in turn once
                    // LresultFromObject has taken its own.
                    auto* named = new NamedAccessible(hwnd, standard, *text);
                    standard->Release();
                    const LRESULT result = LresultFromObject(__uuidof(IAccessible), wParam, named);
                    named->Release();
                    return result;
                }
            }
            // If the platform's object cannot be made, the control is left to its default answer
            // rather than failing the request.
            break;
        case WM_SETTEXT:
            if (text->value == ValueFrom::Text) {
                // The text is set first so that a client reading the value on the change event
                // sees the new text.
                const LRESULT result = DefSubclassProc(hwnd, message, wParam, lParam);
                // A labelled field keeps its name; what changes is its value.
                NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, hwnd, OBJID_CLIENT, CHILDID_SELF);
                return result;
            }
            break;
        case WM_NCDESTROY:
            // Removed before the text is freed so no later message reaches this procedure with a
            // dangling pointer.
            RemoveWindowSubclass(hwnd, AccessibleControlProc, kSubclassId);
            delete text;
            break;
        default:
            break;
    }
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

// The texts of a list read row by row; each object handed out keeps a copy.
struct RowsText {
    // The list's own accessible name, given for the list itself.
    std::wstring name;
    // Column names by index; entry 0 is not read here, since the first cell is the row's name, and
    // only entries 1 and up head the description. Columns beyond the names given are not read.
    std::vector<std::wstring> columns;
};

// A report-view list read row by row: the platform's object for the list
// itself, and a list item of our own for each row, from the list's texts.
class RowsAccessible final : public StandardAccessible {
  public:
    // The texts are copied, so each object handed out survives the subclass's own copy being
    // freed.
    RowsAccessible(HWND list, IAccessible* standard, const RowsText& text)
        : StandardAccessible(standard), m_list(list), m_text(text) {}

    // The row count is read from the list on each call, so rows added or removed after the object
    // was made are counted.
    HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* count) override {
        if (count == nullptr) {
            return E_POINTER;
        }
        *count = Rows();
        return S_OK;
    }
    // Rows have no object of their own: S_FALSE with a null object tells the client to ask this
    // object about the child id.
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        // The same check as everywhere here: a valid row id gives S_FALSE, an id out of range
        // gives E_INVALIDARG.
        return Row(child) >= 0 ? S_FALSE : E_INVALIDARG;
    }
    // A row's name is its first cell; the list itself is named by the given text, not by the
    // platform.
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
        if (name == nullptr) {
            return E_POINTER;
        }
        if (IsSelf(child)) {
            *name = Allocated(m_text.name);
        } else if (const int row = Row(child); row >= 0) {
            *name = Allocated(Cell(row, 0));
        } else {
            return E_INVALIDARG;
        }
        return *name != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    // Rows have no value; their content is given in the description instead.
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
        if (IsSelf(child)) {
            return m_standard->get_accValue(child, value);
        }
        if (value == nullptr) {
            return E_POINTER;
        }
        *value = nullptr;
        return Row(child) >= 0 ? S_FALSE : E_INVALIDARG;
    }
    // With columns Name, Port and Speed and a row reading A, COM3 and an empty cell, the
    // description is "Port: COM3".
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override {
        if (IsSelf(child)) {
            return m_standard->get_accDescription(child, text);
        }
        if (text == nullptr) {
            return E_POINTER;
        }
        const int row = Row(child);
        if (row < 0) {
            return E_INVALIDARG;
        }
        // Every cell but the first, after its column's name; an empty cell is left out.
        std::wstring all;
        // Runs from 1 because the first cell is already the row's name; with one column name or
        // none the description is empty.
        for (std::size_t col = 1; col < m_text.columns.size(); ++col) {
            const std::wstring cell = Cell(row, static_cast<int>(col));
            if (cell.empty()) {
                continue;
            }
            if (!all.empty()) {
                all += L"; ";
            }
            all += m_text.columns[col];
            all += L": ";
            all += cell;
        }
        *text = Allocated(all);
        return *text != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    // Every valid row is a list item, whatever the list's style.
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
        if (IsSelf(child)) {
            return m_standard->get_accRole(child, role);
        }
        if (role == nullptr) {
            return E_POINTER;
        }
        if (Row(child) < 0) {
            return E_INVALIDARG;
        }
        role->vt = VT_I4;
        role->lVal = ROLE_SYSTEM_LISTITEM;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
        if (IsSelf(child)) {
            return m_standard->get_accState(child, state);
        }
        if (state == nullptr) {
            return E_POINTER;
        }
        const int row = Row(child);
        if (row < 0) {
            return E_INVALIDARG;
        }
        // Rows index from 0 here, while child ids start at 1, so a child id of 3 asks the list
        // about item 2.
        const auto item = static_cast<WPARAM>(row);
        const auto flags = static_cast<UINT>(SendMessageW(
            m_list, LVM_GETITEMSTATE, item, LVIS_SELECTED | LVIS_FOCUSED | LVIS_STATEIMAGEMASK));
        // Every row can be selected and focused; only the flags set on it are added.
        LONG s = STATE_SYSTEM_SELECTABLE | STATE_SYSTEM_FOCUSABLE;
        if ((flags & LVIS_SELECTED) != 0) {
            s |= STATE_SYSTEM_SELECTED;
        }
        // A row is reported as focused only while the list itself has keyboard focus, so a focused
        // row in an inactive list is not announced.
        if ((flags & LVIS_FOCUSED) != 0 && GetFocus() == m_list) {
            s |= STATE_SYSTEM_FOCUSED;
        }
        // State image 2 is the checked box.
        if (((flags & LVIS_STATEIMAGEMASK) >> 12) == 2) {
            s |= STATE_SYSTEM_CHECKED;
        }
        state->vt = VT_I4;
        state->lVal = s;
        return S_OK;
    }
    // Rows have no help, shortcut or default action text of their own; Delegated answers S_FALSE
    // for them and forwards only for the list itself.
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* text) override {
        return Delegated(child, text, &IAccessible::get_accHelp);
    }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, LONG* topic) override {
        // For a row the out parameters are not touched; S_FALSE alone reports that there is no
        // help topic.
        return IsSelf(child) ? m_standard->get_accHelpTopic(file, child, topic) : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* keys) override {
        return Delegated(child, keys, &IAccessible::get_accKeyboardShortcut);
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
        return Delegated(child, action, &IAccessible::get_accDefaultAction);
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override {
        if (child == nullptr) {
            return E_POINTER;
        }
        // The focused item is looked up from the start of the list; -1 when no item has focus.
        const auto focused = static_cast<int>(
            SendMessageW(m_list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
        // When the list lacks keyboard focus, the platform's object reports whichever object has
        // it.
        if (GetFocus() != m_list) {
            return m_standard->get_accFocus(child);
        }
        child->vt = VT_I4;
        // With focus on the list but no focused row, the list itself is reported as focused; a
        // focused item 0 is child id 1.
        child->lVal = focused >= 0 ? focused + 1 : CHILDID_SELF;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override {
        if (children == nullptr) {
            return E_POINTER;
        }
        // Only the first selected item is reported, as a single child id, even in a list that
        // allows several to be selected.
        const auto selected = static_cast<int>(
            SendMessageW(m_list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
        if (selected < 0) {
            children->vt = VT_EMPTY;
            return S_FALSE;
        }
        children->vt = VT_I4;
        children->lVal = selected + 1;
        return S_OK;
    }
    // A child id that is not a row, including the list itself, is selected by the platform's
    // object.
    HRESULT STDMETHODCALLTYPE accSelect(LONG flags, VARIANT child) override {
        const int row = Row(child);
        if (row < 0) {
            return m_standard->accSelect(flags, child);
        }
        LVITEMW item{};
        // The state mask collects only the flags asked for, so a request to take focus leaves the
        // selection as it was, and the reverse.
        item.stateMask = 0;
        if ((flags & SELFLAG_TAKEFOCUS) != 0) {
            SetFocus(m_list);
            item.stateMask |= LVIS_FOCUSED;
            item.state |= LVIS_FOCUSED;
        }
        // Taking and adding a selection both mark the row selected; other rows are not cleared
        // here.
        if ((flags & (SELFLAG_TAKESELECTION | SELFLAG_ADDSELECTION)) != 0) {
            item.stateMask |= LVIS_SELECTED;
            item.state |= LVIS_SELECTED;
        }
        SendMessageW(m_list, LVM_SETITEMSTATE, static_cast<WPARAM>(row),
                     reinterpret_cast<LPARAM>(&item));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accLocation(LONG* left, LONG* top, LONG* width, LONG* height,
                                          VARIANT child) override {
        const int row = Row(child);
        if (row < 0) {
            return m_standard->accLocation(left, top, width, height, child);
        }
        if (left == nullptr || top == nullptr || width == nullptr || height == nullptr) {
            return E_POINTER;
        }
        RECT r{};
        // LVM_GETITEMRECT reads which rectangle to return from the left member, so it is set
        // before the call.
        r.left = LVIR_BOUNDS;
        if (SendMessageW(m_list, LVM_GETITEMRECT, static_cast<WPARAM>(row),
                         reinterpret_cast<LPARAM>(&r)) == FALSE) {
            // A row that cannot be measured, such as one scrolled out of an empty view, is
            // reported with S_FALSE and no location.
            return S_FALSE;
        }
        // The rectangle comes in the list's client coordinates; mapping its two corners to the
        // screen gives what clients expect.
        MapWindowPoints(m_list, nullptr, reinterpret_cast<POINT*>(&r), 2);
        *left = r.left;
        *top = r.top;
        *width = r.right - r.left;
        *height = r.bottom - r.top;
        return S_OK;
    }
    // Rows are flat siblings: only first and last child from the list, and next, previous, up and
    // down from a row are answered.
    HRESULT STDMETHODCALLTYPE accNavigate(LONG direction, VARIANT start, VARIANT* end) override {
        if (end == nullptr) {
            return E_POINTER;
        }
        const int rows = static_cast<int>(Rows());
        int to = -1;
        if (IsSelf(start)) {
            if (direction == NAVDIR_FIRSTCHILD) {
                to = 0;
            } else if (direction == NAVDIR_LASTCHILD) {
                // In an empty list this gives -1, so the check below answers S_FALSE with no
                // child.
                to = rows - 1;
            } else {
                return m_standard->accNavigate(direction, start, end);
            }
        } else {
            const int row = Row(start);
            if (row < 0) {
                return E_INVALIDARG;
            }
            // Left and right from a row leave the target at -1 and end with S_FALSE.
            if (direction == NAVDIR_NEXT || direction == NAVDIR_DOWN) {
                to = row + 1;
            } else if (direction == NAVDIR_PREVIOUS || direction == NAVDIR_UP) {
                to = row - 1;
            }
        }
        // Moving past either end gives no child: from the last of 3 rows, next gives 3, which is
        // out of range.
        if (to < 0 || to >= rows) {
            end->vt = VT_EMPTY;
            return S_FALSE;
        }
        end->vt = VT_I4;
        end->lVal = to + 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accHitTest(LONG x, LONG y, VARIANT* child) override {
        if (child == nullptr) {
            return E_POINTER;
        }
        LVHITTESTINFO hit{};
        hit.pt = {x, y};
        // The point arrives in screen coordinates; LVM_HITTEST wants the list's client
        // coordinates.
        ScreenToClient(m_list, &hit.pt);
        const auto row =
            static_cast<int>(SendMessageW(m_list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
        if (row < 0) {
            // A point on no row, such as the header or empty space below the rows, is left to the
            // platform's object.
            return m_standard->accHitTest(x, y, child);
        }
        child->vt = VT_I4;
        child->lVal = row + 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
        const int row = Row(child);
        if (row < 0) {
            return m_standard->accDoDefaultAction(child);
        }
        // A row's action is its box: checked or cleared as Space would.
        const auto flags = static_cast<UINT>(
            SendMessageW(m_list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_STATEIMAGEMASK));
        LVITEMW item{};
        item.stateMask = LVIS_STATEIMAGEMASK;
        // A checked box (image 2) becomes cleared (image 1); any other image, including none,
        // becomes checked.
        item.state = INDEXTOSTATEIMAGEMASK(((flags & LVIS_STATEIMAGEMASK) >> 12) == 2 ? 1 : 2);
        SendMessageW(m_list, LVM_SETITEMSTATE, static_cast<WPARAM>(row),
                     reinterpret_cast<LPARAM>(&item));
        return S_OK;
    }

  private:
    // Read live from the list, so Row accepts exactly the ids valid at the moment of the call.
    LONG Rows() const { return static_cast<LONG>(SendMessageW(m_list, LVM_GETITEMCOUNT, 0, 0)); }
    // The row a child id names (from 1), or -1.
    int Row(const VARIANT& child) const {
        // With 3 rows, child ids 1 to 3 give rows 0 to 2; 0, 4 or a non-integer VARIANT gives -1.
        if (child.vt != VT_I4 || child.lVal < 1 || child.lVal > Rows()) {
            return -1;
        }
        return static_cast<int>(child.lVal - 1);
    }
    std::wstring Cell(int row, int column) const {
        // A cell's text is read into a fixed buffer of 1024 characters, so longer texts are cut to
        // what fits.
        std::wstring text(1024, L'\0');
        LVITEMW item{};
        item.iSubItem = column;
        item.pszText = text.data();
        item.cchTextMax = static_cast<int>(text.size());
        const auto n = static_cast<std::size_t>(SendMessageW(
            m_list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item)));
        // The list returns the number of characters copied, so the string is trimmed to the text
        // itself: a cell reading "COM3" leaves 4 characters.
        text.resize(std::min(n, text.size()));
        return text;
    }
    // Shared by the string getters that rows do not answer: the list itself is forwarded to the
    // given method of the platform's object, a row gets a null string and S_FALSE.
    HRESULT Delegated(const VARIANT& child, BSTR* out,
                      HRESULT (STDMETHODCALLTYPE IAccessible::*get)(VARIANT, BSTR*)) {
        if (IsSelf(child)) {
            return (m_standard->*get)(child, out);
        }
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        return Row(child) >= 0 ? S_FALSE : E_INVALIDARG;
    }

    HWND m_list;
    RowsText m_text;
};

// Pairs RowsListProc with its own id, separate from the controls' id, so both subclasses can be
// told apart on removal.
constexpr UINT_PTR kRowsSubclassId = 0x4152;  // "AR"

// Like AccessibleControlProc, but the object made on WM_GETOBJECT answers for the list's rows;
// there is no WM_SETTEXT case since a list's rows are read live.
LRESULT CALLBACK RowsListProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                              UINT_PTR /*id*/, DWORD_PTR data) {
    auto* text = reinterpret_cast<RowsText*>(data);
    switch (message) {
        case WM_GETOBJECT:
            if (static_cast<DWORD>(lParam) == static_cast<DWORD>(OBJID_CLIENT)) {
                IAccessible* standard = nullptr;
                if (SUCCEEDED(CreateStdAccessibleObject(hwnd, OBJID_CLIENT, __uuidof(IAccessible),
                                                        reinterpret_cast<void**>(&standard)))) {
                    // Each request makes a new object with its own copy of the texts; the
                    // reference handling matches the control procedure above.
                    auto* rows = new RowsAccessible(hwnd, standard, *text);
                    standard->Release();
                    const LRESULT result = LresultFromObject(__uuidof(IAccessible), wParam, rows);
                    rows->Release();
                    return result;
                }
            }
            break;
        case WM_NCDESTROY:
            RemoveWindowSubclass(hwnd, RowsListProc, kRowsSubclassId);
            delete text;
            break;
        default:
            break;
    }
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

// The control's window rectangle in the dialog's client coordinates, with right and bottom made
// inclusive by subtracting one.
res::Box BoxIn(HWND dlg, HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&r), 2);
    return {r.left, r.top, r.right - 1, r.bottom - 1};
}

}  // namespace

// Names follow a fixed precedence: a label beside the control, then for fields still unnamed the
// title of the group box around them, and last the shared table, which overrides both.
void Win32DialogWindow::NameControls() {
    // Other programs reach the controls' objects through COM, in the
    // apartment of the thread that runs the dialogs; it lasts as long as the program.
    static thread_local const HRESULT apartment = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    (void)apartment;
    // The dialog manager makes the controls in template order.
    const auto& controls = m_template->controls;
    // The dialog's children in window order, which matches template order so windows[i] is the
    // control controls[i] describes.
    std::vector<HWND> windows;
    for (HWND h = GetWindow(m_hwnd, GW_CHILD); h != nullptr; h = GetWindow(h, GW_HWNDNEXT)) {
        windows.push_back(h);
    }
    // If the counts differ the match between windows and template entries cannot be trusted, so no
    // control is named at all.
    if (windows.size() != controls.size()) {
        return;
    }
    std::vector<res::Box> boxes;
    for (HWND h : windows) {
        boxes.push_back(BoxIn(m_hwnd, h));
    }
    // Each control starts with no name and its value from the platform's object; edits and combo
    // lists then read their value from their text, progress bars in percent.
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
        // A static text named by a label is a field showing a value, so its text becomes its value
        // rather than its name.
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
        // A name from the table for this template and control id replaces any name found from
        // labels or group boxes.
        if (const char* name = res::TableName(m_template->id, controls[i].id)) {
            texts[i].name = win::Widen(name);
        }
        // Only controls whose name or value differs from the platform's own get a subclass; the
        // rest are left untouched.
        if (!texts[i].name.empty() || texts[i].value != ValueFrom::Own) {
            // Moved into a heap copy that the subclass owns and frees on WM_NCDESTROY; if the
            // subclass cannot be set, the copy is freed here instead.
            auto* text = new AccessibleText(std::move(texts[i]));
            if (SetWindowSubclass(windows[i], AccessibleControlProc, kSubclassId,
                                  reinterpret_cast<DWORD_PTR>(text)) == FALSE) {
                delete text;
            }
        }
    }
}

namespace win {

// Names one control outside a template: an empty name keeps the platform's name, and valueIsText
// makes the control's text its value.
void NameControl(HWND__* control, const std::wstring& name, bool valueIsText) {
    auto* text = new AccessibleText{name, valueIsText ? ValueFrom::Text : ValueFrom::Own};
    if (SetWindowSubclass(control, AccessibleControlProc, kSubclassId,
                          reinterpret_cast<DWORD_PTR>(text)) == FALSE) {
        delete text;
    }
}

// Lets a report-view list be read row by row: the name names the list, and the column names head
// each row's description from the second column on.
void MakeRowsReadable(HWND__* list, const std::wstring& name,
                      const std::vector<std::wstring>& columnNames) {
    // Owned by the subclass once set, and freed on the list's WM_NCDESTROY; freed here if the
    // subclass cannot be set.
    auto* text = new RowsText{name, columnNames};
    if (SetWindowSubclass(list, RowsListProc, kRowsSubclassId, reinterpret_cast<DWORD_PTR>(text)) ==
        FALSE) {
        delete text;
    }
}

}  // namespace win

}  // namespace tolvane
