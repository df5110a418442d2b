// Forms: their properties, loading on first use, unloading, and the Forms collection.
#include "runtime.h"

#include <algorithm>

using namespace rt;

// Keeps the forms' properties and takes forms through loading and unloading. A form is in
// R().windows from construction to destruction, but joins R().forms only in Load and leaves it in
// Unload or the destructor. Geometry and colour setters store the value first, then call Relayout
// or Repaint.
Form::Form(std::string name)
    : Name(std::move(name)), hwnd(NewHandle()),
      Caption([this] { return caption_; },
              [this](std::string v) {
                  caption_ = std::move(v);
                  if (native_->window) H().SetCaption(*this);
              }),
      Tag([this] { return tag_; }, [this](std::string v) { tag_ = std::move(v); }),
      Visible([this] { return native_->visible; }, [this](bool v) { ShowNative(*this, v); }),
      AutoRedraw([this] { return autoRedraw_; }, [this](bool v) { autoRedraw_ = v; }),
      Left([this] { return left_; }, [this](Single v) { left_ = v; Relayout(*this); }),
      Top([this] { return top_; }, [this](Single v) { top_ = v; Relayout(*this); }),
      Width([this] { return width_; }, [this](Single v) { width_ = v; Relayout(*this); }),
      Height([this] { return height_; }, [this](Single v) { height_ = v; Relayout(*this); }),
      BackColor([this] { return backColor_; },
                [this](Color v) {
                    backColor_ = v;
                    Repaint(*this, LocalRect(*this));
                }),
      Controls(*this), native_(std::make_unique<Native>())
{
    R().windows[hwnd.Value()] = this;
}

Form::~Form()
{
    // A form destroyed while still loaded loses its native window without Form_QueryUnload being
    // run.
    if (native_->loaded)
        DestroyNative(*this);
    auto& forms = R().forms;
    forms.erase(std::remove(forms.begin(), forms.end(), this), forms.end());
    R().windows.erase(hwnd.Value());
}

bool Form::Loaded() const { return native_->loaded; }

void Form::Load()
{
    if (native_->loaded)
        return;
    // Set before Design and Form_Load run, so a Load reached from inside either returns at once
    // instead of recursing.
    native_->loaded = true;
    R().forms.push_back(this);
    R().windowsToMake = true;
    if (R().host)
        H().FormLoaded();
    Design();
    Dispatch(Name + ".Form_Load", [this] { Form_Load(); });
}

void Form::Move(Single left, Single top)
{
    // Both fields change before the single Relayout, so no layout is made with the new left and
    // the old top.
    left_ = left;
    top_ = top;
    Relayout(*this);
}

void Unload(Form& form)
{
    Form::Native& n = *form.native();
    if (!n.loaded)
        return;
    int cancel = 0;
    Dispatch(form.Name + ".Form_QueryUnload", [&] { form.Form_QueryUnload(cancel, 1); });
    // The handler may have unloaded this form itself; testing loaded again keeps the teardown
    // below from running twice.
    if (cancel || !n.loaded)
        return;
    n.loaded = false;
    n.visible = false;
    StopTimersOf(form);
    const bool modal = n.modal;
    DestroyNative(form);
    form.Controls.Clear();
    auto& forms = R().forms;
    forms.erase(std::remove(forms.begin(), forms.end(), &form), forms.end());
    // Comes last, once the form has lost its controls and left R().forms.
    if (modal)
        H().EndModal(form);
}

std::vector<Form*> Forms() { return R().forms; }

void Retire(std::unique_ptr<Form> form) { R().retired.push_back(std::move(form)); }
