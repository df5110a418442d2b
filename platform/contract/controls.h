// A window's menu tree and its child controls.
#pragma once

#include "numbers.h"
#include "pictures.h"
#include "property.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// One item of a window's menu tree. A caption of "-" makes a separator line.
class Menu {
public:
    Menu(std::string name, std::string caption);
    const std::string Name;
    std::string Caption;
    bool Enabled = true;
    bool Visible = true;
    bool Checked = false;
    std::function<void()> Click;          // the item's Click handler, if it has one
    Menu& Add(std::string name, std::string caption);
    const std::vector<std::unique_ptr<Menu>>& Items() const { return items_; }
    bool IsSeparator() const { return Caption == "-"; }

private:
    std::vector<std::unique_ptr<Menu>> items_;
};

class Form;

struct FontSpec {
    std::string Name;                     // "" for the window font
    Single Size = 9;                      // points
    bool Bold = false;
    int Charset = 0;                      // the character set the face must cover: 128 Japanese
};

// A child control of a form. Places and sizes are twips inside its container's client area.
class Control {
public:
    virtual ~Control();
    const std::string Name;
    const std::string Type;
    Property<Single> Left, Top, Width, Height;
    Property<bool> Visible;
    Form& Parent() const { return parent_; }

protected:
    Control(Form& parent, std::string type, std::string name);
    virtual void Changed() {}
    Single left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    bool visible_ = true;
    Form& parent_;
    friend class Form;
};

// The standard picture control ("PictureBox"): a persistent image of its own size.
class PictureBox : public Control, public Surface {
public:
    PictureBox(Form& parent, std::string name);
    Property<int> BorderStyle, Appearance;
    Property<bool> AutoRedraw;
    Property<Color> BackColor;
    Property<Form*> Container;
    Color SurfaceBackColor() const override { return backColor_; }

private:
    int borderStyle_ = 1, appearance_ = 1;
    bool autoRedraw_ = false;
    Color backColor_ = RGB(255, 255, 255);
    Form* container_;
};

class Label : public Control {
public:
    Label(Form& parent, std::string name);
    std::string Caption;
    FontSpec Font;
};

class CommandButton : public Control {
public:
    CommandButton(Form& parent, std::string name);
    std::string Caption;
    bool Default = false;                 // Enter presses it
    bool Cancel = false;                  // Escape presses it
    int TabIndex = 0;
    std::function<void()> Click;
};

using PictureRef = const Picture*;

class Image : public Control {
public:
    Image(Form& parent, std::string name);
    PictureRef Picture = nullptr;
};

// A straight line between two points, in twips of the client area.
class Line : public Control {
public:
    Line(Form& parent, std::string name);
    Single X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
    Color BorderColor = -1;               // -1: the default line colour
    int BorderWidth = 1;                  // pixels
};

// A form's child controls by name.
class ControlCollection {
public:
    explicit ControlCollection(Form& owner) : owner_(owner) {}
    // Adds a control of the given type ("PictureBox", "Label", "CommandButton", "Image",
    // "Line"); returns nullptr, adding nothing, when the name is taken or the type unknown.
    Control* Add(const std::string& type, const std::string& name);
    Control* operator()(const std::string& name) const;   // nullptr when there is none
    int Count() const { return static_cast<int>(controls_.size()); }
    std::vector<std::string> Names() const;           // in the order they were added
    void Clear() { controls_.clear(); }

private:
    Form& owner_;
    std::vector<std::unique_ptr<Control>> controls_;
};
