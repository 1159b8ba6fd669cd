package com.tovi.ad;

import static org.junit.jupiter.api.Assertions.assertDoesNotThrow;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.MethodOrderer;
import org.junit.jupiter.api.Order;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestMethodOrder;

/**
 * Load, reload and uninit of the shipped library in one JVM of its own (these steps change the
 * library's state for everything after them).
 */
@TestMethodOrder(MethodOrderer.OrderAnnotation.class)
class LifecycleTest {
  @BeforeAll
  static void load() {
    TestDriver.ensureLoaded();
  }

  @Test
  @Order(1)
  void aSecondLoadAnswers65540AndReplacesTheBlock() throws Exception {
    assertEquals(1, Ad_FileSys.cacheChecks().size());
    assertEquals(1, TestDriver.createTimer(5));
    assertTrue(Waits.eventually(() -> TestDriver.tickCount(1) > 0, 5_000));

    assertEquals(65540, TestDriver.loadAgain());
    assertEquals(2, Ad_FileSys.cacheChecks().size(), "the cache is checked at every load");
    assertTrue(TestDriver.hasGlobalBlock());
    // The old block went with its timer: the Java timer stops and the id is free.
    assertTrue(Waits.eventually(() -> Waits.threadsNamed("toviad-timer-") == 0, 5_000));
    int seen = TestDriver.tickCount(1);
    Thread.sleep(40);
    assertEquals(seen, TestDriver.tickCount(1));
    assertEquals(1, TestDriver.createTimer(100_000));
    TestDriver.deleteTimer(1);
  }

  @Test
  @Order(2)
  void uninitTwiceLeavesNoBlockAndRefusesTimers() {
    assertDoesNotThrow(Ad_Logic::ad_logic_uninit);
    assertFalse(TestDriver.hasGlobalBlock());
    assertDoesNotThrow(Ad_Logic::ad_logic_uninit);
    assertFalse(TestDriver.hasGlobalBlock());
    assertEquals(0, TestDriver.createTimer(10));
    assertDoesNotThrow(() -> Ad_Utils.ad_utils_timer_handler(1));
    assertDoesNotThrow(Ad_Utils::ad_utils_jnitest);
  }

  @Test
  @Order(3)
  void aLoadAfterUninitStartsAgain() {
    assertEquals(65540, TestDriver.loadAgain());
    assertTrue(TestDriver.hasGlobalBlock());
    assertEquals(1, TestDriver.createTimer(100_000));
    TestDriver.deleteTimer(1);
  }
}
