// The foreign Java half with only Ad_Utils and Ad_Logic on the class path:
// every class the library looks up later is missing. The load still
// succeeds, and each service takes its failure path without leaving a Java
// exception pending (embedded JVM, -Xcheck:jni).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "ad_device.h"
#include "ad_storage.h"
#include "ad_timer.h"
#include "embedded_jvm.h"
#include "engine_double.h"
#include "foreign_half_env.h"
#include "host_bridge.h"
#include "jvm_test_env.h"

namespace {

JNIEnv* env() { return toviad_test::env(); }

TEST(SparseHalf, LoadSucceedsWithoutTheClassesUsedLater) {
  EXPECT_EQ(foreign_half::on_load_result(), 65540);
  EXPECT_TRUE(foreign_half::cache_checks().empty()) << "no Ad_FileSys: no cache check";
  EXPECT_NE(ad_get_global_mem(), nullptr);
  EXPECT_TRUE(toviad_test::call_static_void("com/tovi/ad/Ad_Utils", "ad_utils_jnitest"));
}

TEST(SparseHalf, EveryServiceTakesItsFailurePath) {
  JNIEnv* e = env();
  // No Ad_Timer: the Java timer cannot be made.
  EXPECT_EQ(ad_create_timer(10, [](int32_t, void*) {}, nullptr), -1);
  EXPECT_EQ(ad_get_global_timer_mem()[0].callback, nullptr);
  EXPECT_FALSE(e->ExceptionCheck());

  // No Ad_FileSys: every name operation answers 0 and touches nothing.
  const std::string dir = foreign_half::tmp_dir() + "/sub";
  EXPECT_EQ(ad_is_file_exist(foreign_half::tmp_dir().c_str()), 0);
  EXPECT_EQ(ad_create_dir(dir.c_str()), 0);
  struct stat st;
  EXPECT_NE(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(ad_rename_file(dir.c_str(), (dir + "2").c_str()), 0);
  EXPECT_EQ(ad_delete_dir(foreign_half::tmp_dir().c_str()), 0);
  ad_check_cache_logic("/sdcard/ToviAD");
  EXPECT_TRUE(foreign_half::cache_checks().empty());
  EXPECT_FALSE(e->ExceptionCheck());

  // Ad_Utils is there: the network state is its answer.
  EXPECT_EQ(ad_sys_onwifi(), 0);

  // No ToviAdRequestData: the intake starts nothing.
  engine_double::reset();
  jclass object_class = e->FindClass("java/lang/Object");
  jobject data = e->AllocObject(object_class);
  jclass logic_class = e->FindClass("com/tovi/ad/Ad_Logic");
  ASSERT_NE(logic_class, nullptr);
  jobject logic = e->AllocObject(logic_class);
  e->CallVoidMethod(logic,
                    e->GetMethodID(logic_class, "ad_logic_req_interface",
                                   "(Ljava/lang/Object;Ljava/lang/Object;)V"),
                    data, nullptr);
  EXPECT_FALSE(toviad_test::clear_exception(e));
  EXPECT_TRUE(engine_double::calls(engine_double::Entry::AdRequest).empty());
  e->DeleteLocalRef(logic);
  e->DeleteLocalRef(logic_class);
  e->DeleteLocalRef(data);
  e->DeleteLocalRef(object_class);
}

}  // namespace

int main(int argc, char** argv) {
  return foreign_half::run(argc, argv, TOVIAD_SPARSE_HALF_CLASSES);
}
