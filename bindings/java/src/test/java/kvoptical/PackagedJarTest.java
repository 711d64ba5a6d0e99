package kvoptical;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assume.assumeTrue;

import com.sun.jna.NativeLibrary;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;

import org.junit.Test;

/** The jar: its native libraries under JNA's resource prefixes, and the library loaded from it by name. */
public class PackagedJarTest {
    @Test
    public void theJarHoldsEachPlatformsLibrary() throws IOException {
        byte[] so = resource("linux-x86-64/libkvoptical.so");
        assertNotNull("the jar holds no linux-x86-64/libkvoptical.so", so);
        assertEquals(0x7F, so[0]);
        assertEquals("ELF", new String(so, 1, 3, "US-ASCII"));
        assertEquals(62, so[18] & 0xFF);  // EM_X86_64

        Object[][] windows = {{"win32-x86/kvoptical.dll", 0x14C}, {"win32-x86-64/kvoptical.dll", 0x8664}};
        int present = 0;
        for (Object[] w : windows) {
            byte[] dll = resource((String) w[0]);
            if (dll == null) {
                System.out.println("PackagedJarTest: the jar holds no " + w[0] + " (not built here)");
                continue;
            }
            present++;
            int pe = (dll[0x3C] & 0xFF) | (dll[0x3D] & 0xFF) << 8;
            assertEquals("PE", new String(dll, pe, 2, "US-ASCII"));
            assertEquals(w[0].toString(), w[1], (dll[pe + 4] & 0xFF) | (dll[pe + 5] & 0xFF) << 8);
        }
        assumeTrue("no Windows library in the jar", present > 0);
    }

    @Test
    public void theLibraryLoadsFromTheJarAndExtractsAsTheTestVariantDoes() throws IOException {
        assumeTrue("the jar's libraries are for 64-bit Linux and Windows",
                com.sun.jna.Platform.isLinux() && com.sun.jna.Platform.is64Bit());
        KvOpticalLibrary packed = KvOpticalLibrary.load("kvoptical");
        String file = NativeLibrary.getInstance("kvoptical").getFile().getPath();
        assertFalse("loaded from the build tree, not the jar: " + file,
                file.startsWith(TestData.root().resolve("build").toString()));
        byte[] template = new byte[256];
        assertEquals(0, packed.kvGetTz256(TestData.syntheticFinger(), template));
        assertArrayEquals(Files.readAllBytes(TestData.fixture("synthetic_finger.tz")), template);
        byte[] version = new byte[KvOpticalLibrary.KV_DLL_VERSION_BYTES];
        packed.kvGetDllVersion(version);
        assertEquals(KvOptical.dllVersion(), KvOptical.zeroTerminated(version));
    }

    private static byte[] resource(String name) throws IOException {
        try (InputStream in = PackagedJarTest.class.getClassLoader().getResourceAsStream(name)) {
            if (in == null) return null;
            ByteArrayOutputStream out = new ByteArrayOutputStream();
            byte[] buffer = new byte[65536];
            for (int n; (n = in.read(buffer)) > 0; ) out.write(buffer, 0, n);
            return out.toByteArray();
        }
    }
}
