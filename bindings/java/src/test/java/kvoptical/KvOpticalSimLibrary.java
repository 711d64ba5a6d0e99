package kvoptical;

import com.sun.jna.Callback;
import com.sun.jna.Library;
import com.sun.jna.Native;
import com.sun.jna.Pointer;

/** The scripting interface of the library's test variant on simulated sensors (kvoptical_sim.h). */
public interface KvOpticalSimLibrary extends Library {
    int KV_SIM_FOREVER = 0xFFFFFFFF;
    int KV_SIM_NO_REPLY = 0;
    int KV_SIM_SHORT_REPLY = 1;
    int KV_SIM_OTHER_COMMAND = 2;
    int KV_SIM_FAILURE_STATUS = 3;
    int KV_SIM_NO_FRAME = 0;
    int KV_SIM_SHORT_FRAME = 1;

    interface KvSimImageGenerator extends Callback {
        void invoke(Pointer context, int msIntoStep, Pointer image);
    }

    void kvSimReset();

    int kvSimAddSensor(String revision);

    int kvSimAddDisk(String identity);

    int kvSimAddUnopenableDisk();

    int kvSimRemoveDisk(int position);

    void kvSimUseSimulatedClock(int simulated);

    int kvSimClearTimeline(int position);

    int kvSimAddNoFinger(int position, int durationMs);

    int kvSimAddFinger(int position, byte[] image, int durationMs);

    int kvSimAddFingerFile(int position, String path, int durationMs);

    int kvSimAddFingerGenerator(int position, KvSimImageGenerator generator, Pointer context, int durationMs);

    int kvSimRepeatTimeline(int position, int repeat);

    int kvSimFailWrites(int position, int count, int systemError);

    int kvSimFailReplies(int position, int count, int fault);

    int kvSimFailFrames(int position, int count, int fault);

    int kvSimFramesSent(int position);

    int kvSimOutput(int position, int selector);

    void kvSimReadCaptureFlags(byte[] flags);

    int kvSimUseCaptureFlags(String name);

    static KvOpticalSimLibrary load(String path) {
        return Native.load(path, KvOpticalSimLibrary.class);
    }
}
