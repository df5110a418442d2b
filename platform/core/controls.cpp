// Child controls of forms, and menu trees.
#include "runtime.h"

// Builds menu trees and creates, owns and finds the child controls of a form. A menu owns its
// entries, and adding one hands it back so that a submenu can be filled in turn. A control
// collection makes the class that a type word asks for, keeps it and lends out plain pointers. The
// geometry and visibility of a control are properties that read and write private fields, and each
// write is followed by Changed().
Menu::Menu(std::string name, std::string caption) : Name(std::move(name)), Caption(std::move(caption)) {}

Menu& Menu::Add(std::string name, std::string caption)
{
    // Entries are held by pointer, so growing the list never moves them. frmMenuForm depends on
    // this: its mhiscr reference must survive the four later additions to mpop.
    items_.push_back(std::make_unique<Menu>(std::move(name), std::move(caption)));
    return *items_.back();
}

// The property functions capture this, so a control must stay at the address where it was built.
// Setters store before calling Changed(), even for an equal value; Place therefore triggers it
// four times.
Control::Control(Form& parent, std::string type, std::string name)
    : Name(std::move(name)), Type(std::move(type)),
      Left([this] { return left_; }, [this](Single v) { left_ = v; Changed(); }),
      Top([this] { return top_; }, [this](Single v) { top_ = v; Changed(); }),
      Width([this] { return width_; }, [this](Single v) { width_ = v; Changed(); }),
      Height([this] { return height_; }, [this](Single v) { height_ = v; Changed(); }),
      Visible([this] { return visible_; }, [this](bool v) { visible_ = v; Changed(); }),
      parent_(parent)
{
}

Control::~Control() = default;

// These setters only store their value and do not call Changed(), unlike the ones in Control.
// Container starts as the parent form, and setting it leaves parent_ alone.
PictureBox::PictureBox(Form& parent, std::string name)
    : Control(parent, "PictureBox", std::move(name)),
      BorderStyle([this] { return borderStyle_; }, [this](int v) { borderStyle_ = v; }),
      Appearance([this] { return appearance_; }, [this](int v) { appearance_ = v; }),
      AutoRedraw([this] { return autoRedraw_; }, [this](bool v) { autoRedraw_ = v; }),
      BackColor([this] { return backColor_; }, [this](Color v) { backColor_ = v; }),
      Container([this] { return container_; }, [this](Form* v) { container_ = v; }),
      container_(&parent)
{
}

Label::Label(Form& parent, std::string name) : Control(parent, "Label", std::move(name)) {}
CommandButton::CommandButton(Form& parent, std::string name)
    : Control(parent, "CommandButton", std::move(name)) {}
Image::Image(Form& parent, std::string name) : Control(parent, "Image", std::move(name)) {}
Line::Line(Form& parent, std::string name) : Control(parent, "Line", std::move(name)) {}

Control* ControlCollection::Add(const std::string& type, const std::string& name)
{
    // Tested before anything is built, so a refused name leaves the list untouched; an unknown
    // type does too. Types match exactly: "Label" works, "label" gives null.
    if (name.empty() || (*this)(name))
        return nullptr;
    std::unique_ptr<Control> control;
    if (type == "PictureBox")
        control = std::make_unique<PictureBox>(owner_, name);
    else if (type == "Label")
        control = std::make_unique<Label>(owner_, name);
    else if (type == "CommandButton")
        control = std::make_unique<CommandButton>(owner_, name);
    else if (type == "Image")
        control = std::make_unique<Image>(owner_, name);
    else if (type == "Line")
        control = std::make_unique<Line>(owner_, name);
    else
        return nullptr;
    controls_.push_back(std::move(control));
    // The collection keeps ownership, so the caller must not delete the pointer.
    return controls_.back().get();
}

Control* ControlCollection::operator()(const std::string& name) const
{
    for (const auto& control : controls_)
        if (control->Name == name)
            return control.get();
    // Add relies on this null to tell that a name is free.
    return nullptr;
}

std::vector<std::string> ControlCollection::Names() const
{
    std::vector<std::string> names;
    for (const auto& control : controls_)
        names.push_back(control->Name);
    return names;
}
