-- The script of the SM-300 Script Meter. A script says what it does by the functions it
-- defines; this one defines read_items, so a read-all of the unit goes through it.
--
-- read_items() returns the reads, each {fc, addr, count, params}: the function code (1 to 4),
-- the first register (0-based), the number of registers, and the read-all positions of the
-- parameters its reply fills ({pos = p, offset = r} when a parameter starts r registers in).

function read_items()
    -- Position 0 is the model text, four holding registers from register 3 (1-based).
    return {
        {fc = 3, addr = 2, count = 4, params = {0}},
    }
end
