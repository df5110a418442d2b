// The program's windows: forms with their properties and events, and the forms' default
// instances.
#pragma once

#include "controls.h"
#include "numbers.h"
#include "pictures.h"
#include "property.h"

#include <memory>
#include <string>
#include <vector>

enum class FormBorder { None, FixedDialog };

// A window of the program. A form is loaded on first use: its native window is created,
// it joins Forms, and Form_Load runs. Geometry is in twips from the primary screen's
// top-left corner; a shaped form shows, and takes presses, only inside its outline.
class Form : public Surface {
public:
    explicit Form(std::string name);
    ~Form() override;
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    const std::string Name;
    const Long hwnd;
    Property<std::string> Caption, Tag;
    Property<bool> Visible, AutoRedraw;
    Property<Single> Left, Top, Width, Height;
    Property<Color> BackColor;
    ControlCollection Controls;

    void Move(Single left, Single top);
    // Shows a menu as a pop-up at the mouse position; returns when it has been dismissed and
    // the chosen item's Click handler, if any, has finished.
    void PopupMenu(Menu& menu);
    // Shows the form; with modal 1 returns only once the form has been unloaded.
    void Show(int modal = 0);
    bool Loaded() const;

    // Events
    virtual void Form_Load() {}
    virtual void Form_MouseDown(int /*Button*/, int /*Shift*/, Single /*X*/, Single /*Y*/) {}
    virtual void Form_QueryUnload(int& /*Cancel*/, int /*UnloadMode*/) {}
    // The screen's width or the bottom of its work area changed. It comes only between other
    // handlers, never inside a tick, a pause or a box, and no tick comes while it runs.
    virtual void Form_ScreenChange() {}

    // Design-time styles, set by a form's constructor. A dialog form is shown with a fixed
    // frame, a title bar and a close button; the other forms are borderless.
    struct Styles {
        FormBorder Border = FormBorder::None;
        bool ShowInTaskbar = false;               // a dialog's entry in the taskbar
        bool CentreOnScreen = false;              // a dialog centred at every showing
        Single ScaleWidth = 0, ScaleHeight = 0;   // client area of a dialog form, twips
        const Picture* Icon = nullptr;
    } Style;

    // The runtime's own state of the form and of its native window.
    struct Native;
    Native* native() const { return native_.get(); }
    void Load();                          // loads the form if it is not loaded yet
    Color SurfaceBackColor() const override { return backColor_; }

protected:
    virtual void Design() {}              // builds the design-time controls, at every load

private:
    friend void Unload(Form& form);
    std::string caption_, tag_;
    bool autoRedraw_ = false;
    Single left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    Color backColor_ = RGB(192, 192, 192);
    std::unique_ptr<Native> native_;
};

// The program's loaded forms, in the order they were loaded.
std::vector<Form*> Forms();
// Closes a form: runs Form_QueryUnload, then its native window goes and it leaves Forms.
// Using the form again loads it afresh.
void Unload(Form& form);

// The default instance of a form class: created and loaded on first use, made afresh on the
// first use after it was unloaded.
template <class T>
class FormRef {
public:
    T* operator->() { return &Get(); }
    T& operator*() { return Get(); }
    operator Form&() { return Get(); }
    T& Get()
    {
        if (!instance_ || !instance_->Loaded()) {
            if (instance_) Retire(std::move(instance_));
            instance_ = std::make_unique<T>();
            instance_->Load();
        }
        return *instance_;
    }

private:
    std::unique_ptr<T> instance_;
};
// Keeps an unloaded form alive until the event loop is back at its top level, so that a form
// unloaded from inside its own handler is never destroyed under it.
void Retire(std::unique_ptr<Form> form);
