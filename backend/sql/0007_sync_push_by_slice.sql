-- sync_push takes a slice in one statement: the rows of a call are checked, locked, stored and
-- answered together, instead of two dynamic statements (each parsed anew) per row, which made a
-- large first push spend most of its time in the parser.
--
-- The rules and the answer are those of the row-by-row form: a row is stored when its base_seq
-- equals the server_seq of the stored row, or when it is new (no stored row and base_seq 0); a
-- stale base is a conflict; malformed rows are rejected with the same codes, in the same order.
-- A column missing from a new row takes its default, one missing from an update keeps its
-- stored value. Rows are stored in the order sent, so their server_seq rise in that order.
--
-- Two kinds of slice are still taken row by row, so that only the offending rows are refused:
-- one in which some row cannot be stored as sent (a value of the wrong type, a null where a
-- value is required, an id that belongs to a row the caller cannot see: invalid_value and
-- id_taken), and one that names an id twice (each copy must see the one before it).
create or replace function public.sync_push(p_entity text, p_rows jsonb)
returns jsonb
language plpgsql
security invoker
set search_path = ''
as $$
declare
  v_uid uuid := auth.uid();
  v_columns text[];
  v_defaults text;
  v_answer jsonb;
  v_row jsonb;
  v_id text;
  v_base jsonb;
  v_base_seq bigint;
  v_stored_seq bigint;
  v_new_seq bigint;
  v_keys text[];
  v_list text;
  v_accepted jsonb := '[]'::jsonb;
  v_conflicts jsonb := '[]'::jsonb;
  v_rejected jsonb := '[]'::jsonb;
begin
  if v_uid is null then
    raise exception 'sync_push needs a signed-in user' using errcode = '42501';
  end if;
  if not public.caller_not_blocked() then
    raise exception 'this account is blocked' using errcode = '42501';
  end if;
  -- The table name is only ever used after it matched one of the five.
  if p_entity is null
     or p_entity not in ('notebooks', 'tags', 'notes', 'attachments', 'saved_searches') then
    raise exception 'unknown entity: %', coalesce(p_entity, 'null') using errcode = '22023';
  end if;
  if p_rows is null or jsonb_typeof(p_rows) <> 'array' then
    raise exception 'p_rows must be an array' using errcode = '22023';
  end if;
  if jsonb_array_length(p_rows) > 50 then
    raise exception 'too many rows: % (at most 50)', jsonb_array_length(p_rows)
      using errcode = '54000';
  end if;

  -- The writable columns, and the defaults of those that have one (as name/expression pairs
  -- for jsonb_build_object).
  select array_agg(a.attname::text order by a.attnum),
         string_agg(format('%L, %s', a.attname, pg_catalog.pg_get_expr(d.adbin, d.adrelid)), ', '
                    order by a.attnum) filter (where d.adbin is not null)
    into v_columns, v_defaults
  from pg_catalog.pg_attribute a
  left join pg_catalog.pg_attrdef d on d.adrelid = a.attrelid and d.adnum = a.attnum
  where a.attrelid = ('public.' || p_entity)::regclass and a.attnum > 0 and not a.attisdropped
    and a.attname not in ('user_id', 'server_seq', 'server_updated_at');

  -- Same lock as the write trigger takes; taken first so that the row locks below always come
  -- after it.
  perform pg_advisory_xact_lock(hashtextextended(p_entity || '/' || v_uid::text, 0));

  if not exists (select 1 from jsonb_array_elements(p_rows) as e(r)
                 where jsonb_typeof(e.r) = 'object' and jsonb_typeof(e.r -> 'id') = 'string'
                 group by e.r ->> 'id' having count(*) > 1) then
    begin
      execute format($sql$
        with e as (
          select x.ord, x.r,
                 case
                   when jsonb_typeof(x.r) <> 'object' then 'invalid_row'
                   when jsonb_typeof(x.r -> 'id') is distinct from 'string'
                        or (x.r ->> 'id') !~ '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$'
                     then 'invalid_id'
                   when coalesce(jsonb_typeof(x.r -> 'base_seq'), '') not in ('number', 'string')
                        or (x.r -> 'base_seq' #>> '{}') !~ '^[0-9]{1,18}$'
                     then 'invalid_base_seq'
                 end as bad
          from jsonb_array_elements($1) with ordinality as x(r, ord)
        ),
        ok as materialized (
          select e.ord, e.r,
                 case when e.bad is null then (e.r ->> 'id')::uuid end as id,
                 case when e.bad is null then (e.r -> 'base_seq' #>> '{}')::bigint end as base
          from e
          where e.bad is null
        ),
        stored as materialized (
          select t.id, t.server_seq, t as rec
          from public.%1$I as t
          where t.id in (select ok.id from ok)
          for update of t
        ),
        decided as materialized (
          select ok.ord, ok.id, ok.r, s.rec,
                 case
                   when s.id is null and ok.base <> 0 then 'unknown_base'
                   when s.id is not null and s.server_seq <> ok.base then 'conflict'
                 end as outcome
          from ok left join stored as s on s.id = ok.id
        ),
        -- The row as it is to be stored: what was sent, over the stored row or the defaults.
        prepared as materialized (
          select d.ord,
                 jsonb_populate_record(
                   coalesce(d.rec,
                            jsonb_populate_record(null::public.%1$I, jsonb_build_object(%2$s))),
                   d.r) as rec
          from decided as d
          where d.outcome is null
        ),
        written as (
          insert into public.%1$I as t (%3$s)
          select %4$s from prepared as p order by p.ord
          on conflict (id) do update set (%3$s) = row(%5$s)
          returning t.id, t.server_seq
        )
        select jsonb_build_object(
          'accepted', coalesce((select jsonb_agg(jsonb_build_object('id', d.id, 'server_seq', w.server_seq)
                                                 order by d.ord)
                                from decided as d join written as w on w.id = d.id), '[]'::jsonb),
          'conflicts', coalesce((select jsonb_agg(to_jsonb(d.id) order by d.ord)
                                 from decided as d where d.outcome = 'conflict'), '[]'::jsonb),
          'rejected', coalesce((select jsonb_agg(j.v order by j.ord) from (
                                  select e.ord,
                                         jsonb_build_object('id', case when e.bad <> 'invalid_row' then e.r -> 'id' end,
                                                            'error', e.bad) as v
                                  from e where e.bad is not null
                                  union all
                                  select d.ord, jsonb_build_object('id', d.id, 'error', d.outcome)
                                  from decided as d where d.outcome = 'unknown_base') as j), '[]'::jsonb))
        $sql$,
        p_entity,
        coalesce(v_defaults, ''),
        (select string_agg(format('%I', c), ', ') from unnest(v_columns) as c),
        (select string_agg(format('(p.rec).%I', c), ', ') from unnest(v_columns) as c),
        (select string_agg(format('excluded.%I', c), ', ') from unnest(v_columns) as c))
        into v_answer using p_rows;
      return v_answer;
    exception
      when data_exception or integrity_constraint_violation or insufficient_privilege
           or cardinality_violation then
        -- Some row cannot be stored as sent: everything of this attempt is undone and the slice
        -- is taken row by row below.
        null;
    end;
  end if;

  for v_row in select value from jsonb_array_elements(p_rows) loop
    if jsonb_typeof(v_row) <> 'object' then
      v_rejected := v_rejected || jsonb_build_array(jsonb_build_object('id', null, 'error', 'invalid_row'));
      continue;
    end if;
    v_id := case when jsonb_typeof(v_row -> 'id') = 'string' then v_row ->> 'id' end;
    if v_id is null
       or v_id !~ '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$' then
      v_rejected := v_rejected || jsonb_build_array(
        jsonb_build_object('id', v_row -> 'id', 'error', 'invalid_id'));
      continue;
    end if;
    v_base := v_row -> 'base_seq';
    v_base_seq := null;
    if jsonb_typeof(v_base) in ('number', 'string') and (v_base #>> '{}') ~ '^[0-9]{1,18}$' then
      v_base_seq := (v_base #>> '{}')::bigint;
    end if;
    if v_base_seq is null then
      v_rejected := v_rejected || jsonb_build_array(
        jsonb_build_object('id', v_id, 'error', 'invalid_base_seq'));
      continue;
    end if;

    select array_agg(k order by k) into v_keys
    from jsonb_object_keys(v_row) k
    where k = any (v_columns) and k <> 'id';
    v_list := (select string_agg(format('%I', c), ', ')
               from unnest(array['id'] || coalesce(v_keys, '{}')) c);

    begin
      v_stored_seq := null;
      execute format('select server_seq from public.%I where id = $1 for update', p_entity)
        into v_stored_seq using v_id::uuid;
      if v_stored_seq is null then
        if v_base_seq <> 0 then
          v_rejected := v_rejected || jsonb_build_array(
            jsonb_build_object('id', v_id, 'error', 'unknown_base'));
          continue;
        end if;
        execute format('insert into public.%I (%s) select %s from jsonb_populate_record(null::public.%I, $1) '
                       'returning server_seq', p_entity, v_list, v_list, p_entity)
          into v_new_seq using v_row;
      elsif v_stored_seq <> v_base_seq then
        v_conflicts := v_conflicts || jsonb_build_array(v_id);
        continue;
      else
        execute format('update public.%I set (%s) = (select %s from jsonb_populate_record(null::public.%I, $1)) '
                       'where id = $2 returning server_seq', p_entity, v_list, v_list, p_entity)
          into v_new_seq using v_row, v_id::uuid;
      end if;
      v_accepted := v_accepted || jsonb_build_array(
        jsonb_build_object('id', v_id, 'server_seq', v_new_seq));
    exception
      when unique_violation then
        v_rejected := v_rejected || jsonb_build_array(jsonb_build_object('id', v_id, 'error', 'id_taken'));
      when data_exception or not_null_violation or check_violation then
        v_rejected := v_rejected || jsonb_build_array(
          jsonb_build_object('id', v_id, 'error', 'invalid_value'));
    end;
  end loop;

  return jsonb_build_object('accepted', v_accepted, 'conflicts', v_conflicts, 'rejected', v_rejected);
end;
$$;
