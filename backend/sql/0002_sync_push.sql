-- sync_push: stores a batch of changed rows of one synced table for the caller.
--
-- A row is stored when its base_seq equals the server_seq of the stored row, or when it is new
-- (no stored row and base_seq 0). A row whose stored copy moved on since base_seq is reported in
-- "conflicts" and left alone; the device re-reads and merges it. A row that cannot be stored as
-- sent is reported in "rejected" with a code:
--   invalid_row      not a JSON object
--   invalid_id       id missing or not a lower-case canonical UUID
--   invalid_base_seq base_seq missing, negative or not a whole number
--   unknown_base     base_seq > 0 but no such row exists for the caller
--   invalid_value    a column value of the wrong type, or null where a value is required
--   id_taken         the id belongs to a row the caller cannot see
-- Keys that name no column are ignored, and so are the server-managed user_id, server_seq and
-- server_updated_at. A column missing from a new row takes its default; a column missing from
-- an update keeps its stored value.
create function public.sync_push(p_entity text, p_rows jsonb)
returns jsonb
language plpgsql
security invoker
set search_path = ''
as $$
declare
  v_uid uuid := auth.uid();
  v_columns text[];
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

  select array_agg(a.attname::text order by a.attnum) into v_columns
  from pg_catalog.pg_attribute a
  where a.attrelid = ('public.' || p_entity)::regclass and a.attnum > 0 and not a.attisdropped
    and a.attname not in ('user_id', 'server_seq', 'server_updated_at');

  -- Same lock as the write trigger takes; taken first so that the row locks below always come
  -- after it.
  perform pg_advisory_xact_lock(hashtextextended(p_entity || '/' || v_uid::text, 0));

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
    if jsonb_typeof(v_base) = 'number' and (v_base #>> '{}') ~ '^[0-9]{1,18}$' then
      v_base_seq := (v_base #>> '{}')::bigint;
    elsif jsonb_typeof(v_base) = 'string' and (v_base #>> '{}') ~ '^[0-9]{1,18}$' then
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

revoke all on function public.sync_push(text, jsonb) from public, anon;
grant execute on function public.sync_push(text, jsonb) to authenticated;
