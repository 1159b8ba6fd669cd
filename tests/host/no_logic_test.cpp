// A Java side without com/tovi/ad/Ad_Logic: the load answers 0, yet the
// Ad_Utils natives stay bound, and nothing after the registration ran.
#include <gtest/gtest.h>

#include "ad_timer.h"
#include "embedded_jvm.h"
#include "jvm_test_env.h"

namespace {

TEST(LoadWithoutAdLogic, AnswersZeroWithTheUtilsNativesBound) {
  EXPECT_EQ(toviad_test::on_load_result(), 0);
  JNIEnv* e = toviad_test::env();
  EXPECT_TRUE(toviad_test::call_static_void("com/tovi/ad/Ad_Utils", "ad_utils_jnitest"));
  host_test::call_static_void(e, "com/tovi/ad/Ad_Utils", "ad_utils_timer_handler", "(I)V", 1);
  // Neither the cache check nor the global block came.
  EXPECT_EQ(host_test::list_size(e, "com/tovi/ad/Ad_FileSys", "cacheChecks"), 0);
  EXPECT_EQ(ad_get_global_mem(), nullptr);
  EXPECT_EQ(ad_create_timer(10, [](int32_t, void*) {}, nullptr), 0);
  EXPECT_FALSE(toviad_test::clear_exception(e));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  toviad_test::JvmOptions options;
  options.class_path = TOVIAD_NO_LOGIC_CLASSES;
  toviad_test::start_jvm(options);
  return RUN_ALL_TESTS();
}
