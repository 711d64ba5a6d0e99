# The wheel holds the native library, so it is a platform wheel: its tag
# names the platform (linux_x86_64, win32, win_amd64; --plat-name chooses
# it) and any Python 3, since the package itself is pure Python on ctypes.
from setuptools import setup
from setuptools.dist import Distribution
from wheel.bdist_wheel import bdist_wheel


class BinaryDistribution(Distribution):
    def has_ext_modules(self):
        return True


class PlatformWheel(bdist_wheel):
    def get_tag(self):
        return ("py3", "none", bdist_wheel.get_tag(self)[2])


setup(distclass=BinaryDistribution, cmdclass={"bdist_wheel": PlatformWheel})
