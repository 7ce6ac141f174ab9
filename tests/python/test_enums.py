import copy
import pickle

import pytest

import norvaxqmo
from norvaxqmo import CoordType, Mode, OperationalStatus

MEMBERS = {
    Mode: [("UNKNOWN", 0), ("IDLE", 1), ("NRT_JOINT_IMPEDANCE", 4), ("NRT_JOINT_POSITION", 6),
           ("NRT_PLAN_EXECUTION", 7), ("NRT_PRIMITIVE_EXECUTION", 8),
           ("NRT_CARTESIAN_MOTION_FORCE", 10)],
    OperationalStatus: [("UNKNOWN", 0), ("READY", 1), ("BOOTING", 2), ("ESTOP_NOT_RELEASED", 3),
                        ("NOT_ENABLED", 4), ("RELEASING_BRAKE", 5), ("MINOR_FAULT", 6),
                        ("CRITICAL_FAULT", 7), ("IN_REDUCED_STATE", 8),
                        ("IN_RECOVERY_STATE", 9), ("IN_MANUAL_MODE", 10), ("IN_AUTO_MODE", 11)],
    CoordType: [("WORLD", 0), ("TCP", 1)],
}
ENUMS = list(MEMBERS)


@pytest.mark.parametrize("enum", ENUMS, ids=lambda e: e.__name__)
def test_registered_members_in_order(enum):
    assert [(n, int(m)) for n, m in enum.__members__.items()] == MEMBERS[enum]
    for name, value in MEMBERS[enum]:
        member = getattr(enum, name)
        assert member.name == name and member.value == value
        assert enum(value) == member
        assert str(member) == f"{enum.__name__}.{name}"
        assert repr(member) == f"<{enum.__name__}.{name}: {value}>"
    assert enum.__doc__.startswith("Members:")
    for name, _ in MEMBERS[enum]:
        assert name in enum.__doc__


def test_module_exports():
    for enum in ENUMS:
        for name, _ in MEMBERS[enum]:
            if name == "UNKNOWN":
                continue
            assert getattr(norvaxqmo, name) is getattr(enum, name), name
    # OperationalStatus is exported after Mode.
    assert norvaxqmo.UNKNOWN is OperationalStatus.UNKNOWN
    assert norvaxqmo.UNKNOWN == OperationalStatus.UNKNOWN
    assert not norvaxqmo.UNKNOWN == Mode.UNKNOWN
    assert norvaxqmo.IDLE is Mode.IDLE
    assert norvaxqmo.WORLD is CoordType.WORLD


@pytest.mark.parametrize("value", [2, 3, 5, 9, -1, 2**31 - 1])
def test_unregistered_values_are_unnamed(value):
    mode = Mode(value)
    assert mode.name == "???"
    assert mode.value == value
    assert str(mode) == "Mode.???"
    assert repr(mode) == f"<Mode.???: {value}>"


@pytest.mark.parametrize("value", [2**31, -2**31 - 1, 1.0, "1", None])
def test_construction_refusals(value):
    with pytest.raises(TypeError):
        Mode(value)


def test_construction_by_keyword_and_index():
    class Index:
        def __index__(self):
            return 4
    assert Mode(value=6) == Mode.NRT_JOINT_POSITION
    assert Mode(Index()) == Mode.NRT_JOINT_IMPEDANCE


def test_equality_is_by_type_and_value():
    assert not Mode.IDLE == 1
    assert Mode.IDLE != 1
    assert not Mode.IDLE == None  # noqa: E711
    assert Mode.UNKNOWN != OperationalStatus.UNKNOWN
    assert Mode(1) == Mode.IDLE
    assert int(Mode.IDLE) == 1
    assert [10, 20][CoordType.TCP] == 20


@pytest.mark.parametrize("compare", [
    lambda: Mode.IDLE < Mode.NRT_JOINT_POSITION,
    lambda: Mode.IDLE <= Mode.IDLE,
    lambda: OperationalStatus.READY > OperationalStatus.UNKNOWN,
    lambda: CoordType.TCP >= 0,
])
def test_no_ordering(compare):
    with pytest.raises(TypeError):
        compare()


def test_no_arithmetic():
    with pytest.raises(TypeError):
        Mode.IDLE + 1


def test_hash_pickle_and_copy():
    assert hash(OperationalStatus.READY) == hash(1)
    table = {OperationalStatus.READY: "ready", CoordType.TCP: "tcp"}
    assert table[OperationalStatus(1)] == "ready"
    restored = pickle.loads(pickle.dumps(OperationalStatus.MINOR_FAULT))
    assert restored == OperationalStatus.MINOR_FAULT
    assert copy.copy(Mode(9)).value == 9
    assert copy.deepcopy(CoordType.TCP) == CoordType.TCP


def test_members_are_read_only_and_closed():
    with pytest.raises(AttributeError):
        Mode.IDLE.value = 3
    with pytest.raises(AttributeError):
        Mode.IDLE.foo = 1
