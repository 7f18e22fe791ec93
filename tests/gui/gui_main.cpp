#include <adwaita.h>
#include <gtest/gtest.h>

// The window's tests share one toolkit, started once on the X server the wrapper provides.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!GTEST_FLAG_GET(list_tests)) {
    gtk_init();
    adw_init();
  }
  return RUN_ALL_TESTS();
}
