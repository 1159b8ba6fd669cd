// A virtual machine that gives no environment: the load answers -1 and
// looks nothing up, and every service that needs Java gives its neutral
// answer.
#include <gtest/gtest.h>

#include <cstdio>

#include "ad_device.h"
#include "ad_storage.h"
#include "ad_timer.h"
#include "host_bridge.h"

namespace {

int g_get_env_calls = 0;
int g_attach_calls = 0;

jint JNICALL refuse_get_env(JavaVM*, void** penv, jint) {
  ++g_get_env_calls;
  *penv = nullptr;
  return JNI_EDETACHED;
}

jint JNICALL refuse_attach(JavaVM*, void** penv, void*) {
  ++g_attach_calls;
  *penv = nullptr;
  return JNI_ERR;
}

JNIInvokeInterface_ make_functions() {
  JNIInvokeInterface_ f{};
  f.GetEnv = &refuse_get_env;
  f.AttachCurrentThread = &refuse_attach;
  return f;
}
const JNIInvokeInterface_ kFunctions = make_functions();
JavaVM g_vm{&kFunctions};

TEST(RefusedVm, LoadAnswersMinusOneAfterOnlyAskingForTheEnvironment) {
  EXPECT_EQ(JNI_OnLoad(&g_vm, nullptr), -1);
  EXPECT_EQ(g_get_env_calls, 1);
  EXPECT_EQ(g_attach_calls, 0);
  EXPECT_EQ(ad_get_global_mem(), nullptr);
}

TEST(RefusedVm, ServicesAnswerNeutrallyWithoutJava) {
  ASSERT_EQ(JNI_OnLoad(&g_vm, nullptr), -1);
  EXPECT_EQ(Adapter_Get_FirstEnv(), nullptr);
  EXPECT_GE(g_attach_calls, 1);  // it tried to attach
  EXPECT_EQ(ad_sys_onwifi(), 1);
  EXPECT_EQ(ad_is_file_exist("/"), 0);
  EXPECT_EQ(ad_create_dir("/tmp"), 0);
  EXPECT_EQ(ad_rename_file("/a", "/b"), 0);
  ad_check_cache_logic("/tmp");
  EXPECT_EQ(ad_create_jtimer(1, 10), nullptr);
  // No global block: creation is refused, the rest is ignored.
  EXPECT_EQ(ad_create_timer(10, [](int32_t, void*) {}, nullptr), 0);
  ad_delete_timer(1);
  ad_TimerHandler(nullptr, nullptr, 1);
  // With a block but no Java: the Java timer cannot be made (-1) and the
  // entry is free again for the next creation.
  ASSERT_NE(ad_set_global_mem(ad_global_mem_create()), nullptr);
  EXPECT_EQ(ad_create_timer(10, [](int32_t, void*) {}, nullptr), -1);
  EXPECT_EQ(ad_get_global_timer_mem()[0].callback, nullptr);
  EXPECT_EQ(ad_create_timer(10, [](int32_t, void*) {}, nullptr), -1);
  ad_global_mem_destroy();
  EXPECT_EQ(ad_get_global_mem(), nullptr);
  // The library's own calls without Java: unload and uninit still stop.
  jni_ad_logic_uninit(nullptr, nullptr);
  JNI_OnUnload(&g_vm, nullptr);
}

}  // namespace
