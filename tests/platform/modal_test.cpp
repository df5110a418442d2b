// Message boxes.
#include "platform.h"
#include "testing.h"

#include <gtest/gtest.h>


// A message box bears the program's title as its caption.
TEST(MsgBoxTest, BearsTheProgramsTitle)
{
    for (const char* title : {"ピコラン", "Another"}) {
        SessionOptions options;
        options.Title = title;
        TestSession session(options);
        MsgBox("hello", vbOKOnly);
        ASSERT_EQ(session.MessageBoxes.size(), 1u);
        EXPECT_EQ(session.MessageBoxes[0].Prompt, "hello");
        EXPECT_EQ(session.MessageBoxes[0].Caption, title);
    }
}
